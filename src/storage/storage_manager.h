// Applies downloaded files: PatchFile recognises a patch (patch archive, GRF
// archive or RGZ patch, asked in that order), opens the target it is meant
// for (a GRF archive, or the client folder) and merges every entry into it;
// ExtractSingleFile writes the first entry of a downloaded archive into the
// client folder under a name the caller chooses.
//
// A patch is outside input: before anything is changed, every entry name
// and the target archive's name are checked (patch_names.h) and the whole
// patch is read (a patch archive checks itself when it opens; GRF and RGZ
// patches are walked once), so an unsafe name or a damaged patch is refused
// with the target untouched. An entry that cannot be stored, a delete that fails
// for any reason but the name being absent, and a target that cannot be
// saved all make PatchFile fail with the storage's code and the name
// concerned. What was stored before the failure is saved all the same, so a
// GRF target stays consistent, and the patch can be applied again in full.
//
// Ownership: the manager owns its idle storages and every storage of an
// operation in progress; nothing of one patch outlives the call except
// LastError, ErrorFile, ErrorDetail, FileName, LastFile and ChangedArchive.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "storage/storage.h"

namespace vask {

class TStorageGRF;

class TStorageManager {
 public:
  // `DefaultGRF`: the archive, relative to the client folder, that patches
  // naming no archive of their own go into (the DefaultGRF option). The
  // target archive's name is looked up in the client folder without regard
  // to letter case, as the folder storage's names are; an archive that is
  // open in another process (a running game) fails the patch as in use.
  // `ClientFolder`: where targets live (an empty one: the current folder).
  TStorageManager(std::string DefaultGRF, std::string ClientFolder);
  ~TStorageManager();
  TStorageManager(const TStorageManager&) = delete;
  TStorageManager& operator=(const TStorageManager&) = delete;

  // Merges the patch file `Name` into its target and saves the target. False
  // with LastError and ErrorFile set on a failure, except for a missing
  // patch file, which leaves both as they were. Neither this nor
  // ExtractSingleFile throws: running out of memory fails them with
  // seInternalError and "out of memory" as ErrorDetail.
  //
  // A failure that concerns the patch file names it `ShownName` in
  // ErrorFile (the name the patch list gives a downloaded file), or `Name`
  // when that is empty. A patch archive's integrity lines (patch_integrity.h)
  // are checked before anything is applied; a line that fails refuses the
  // patch with ErrorFile "SHOWN: ENTRY", and the integrity entry itself is
  // never stored.
  bool PatchFile(const std::string& Name, const std::string& ShownName = {});
  // Writes the first entry of the archive `Name` into the client folder as
  // `AnOverrideName`, whatever its own name. A file no kind recognises is
  // not an archive: true, and nothing is written.
  bool ExtractSingleFile(const std::string& Name, const std::string& AnOverrideName);

  // The file last given to PatchFile or ExtractSingleFile.
  const std::string& FileName() const { return fFileName; }
  // The code of the last failure; never reset.
  TStorageError LastError() const { return fLastError; }
  // The file or entry the last failure concerns.
  const std::string& ErrorFile() const { return fErrorFile; }
  // The last failure in words, for logs and the operator's tool: the unsafe
  // name and why, or the input/output error. May be empty.
  const std::string& ErrorDetail() const { return fErrorDetail; }
  // Whether the last failure was a GRF target archive that no longer
  // opens: damaged, not merely busy or missing.
  bool TargetUnreadable() const { return fTargetUnreadable; }
  // The name of the last entry handed over.
  const std::string& LastFile() const { return fLastFile; }
  // The GRF archive the last PatchFile wrote to, as it opened it (client
  // folder and name); empty when that patch changed none, because it went
  // into the client folder or was refused before anything was written.
  const std::string& ChangedArchive() const { return fChangedArchive; }
  // At most this many entries are handed over per call; 0 means no limit.
  uint32_t ExtractLimit() const { return fExtractLimit; }
  void SetExtractLimit(uint32_t Limit) { fExtractLimit = Limit; }

  const std::string& DefaultGRF() const { return fDefaultGRF; }
  void SetDefaultGRF(std::string DefaultGRF) { fDefaultGRF = std::move(DefaultGRF); }
  // With a trailing separator unless it is empty.
  const std::string& ClientFolder() const { return fClientFolder; }

  // The kinds a file is recognised as, in the order they are asked.
  static constexpr size_t kSourceKinds = 3;
  enum TSourceKind : uint8_t { skVask = 0, skGRF = 1, skRGZ = 2 };

 private:
  enum class TDetected { kFound, kUnknown, kUnreadable };
  // Which kind recognises the file `Name`; kUnreadable (with seFileInUse
  // set) when it cannot be opened.
  TDetected DetectStorage(const std::string& Name, size_t& Index);
  bool PatchExistingFile(const std::string& Name);
  // How failures concerning the patch file in hand name it.
  const std::string& Shown() const { return fShownName; }
  bool ApplyPatch(TStorage& Source, TMemoryManager& Memory);
  bool ExtractFirstEntry(TStorage& Source, const std::string& Name);
  bool CheckPatch(TStorage& Source);
  bool PatchEntryCallback(std::string_view Name, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
                          Stream& Data);
  bool SingleFileCallback(std::string_view Name, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
                          Stream& Data);
  bool NextEntry(std::string_view Name);
  bool SetError(TStorageError Error, const std::string& File, std::string Detail = {});
  // The storage's failure, concerning `File`, with the storage's words.
  bool StorageFailed(const TStorage& Storage, const std::string& File);

  std::array<std::unique_ptr<TStorage>, kSourceKinds> fSourceStorages;
  std::array<std::unique_ptr<TStorage>, 2> fTargetStorages;  // folder, GRF
  std::string fFileName;
  TStorage* fSource = nullptr;
  TStorage* fTarget = nullptr;
  // The same storages where they are GRF archives, during ApplyPatch.
  TStorageGRF* fGrfSource = nullptr;
  TStorageGRF* fGrfTarget = nullptr;
  TStorageError fLastError = seSuccess;
  std::string fErrorFile;
  std::string fErrorDetail;
  uint32_t fExtractCount = 0;
  uint32_t fExtractLimit = 0;
  bool fEntryFailed = false;
  bool fTargetUnreadable = false;  // the walk in progress was stopped by a failure
  bool fSkipIntegrity = false;     // the source's integrity entry is a check, not a file
  // The stored sizes and table records a GRF target would take, gathered
  // while the patch is checked, so that a merge past what the archive's
  // version can address is refused before anything changes.
  std::vector<uint32_t> fStoredSizes;
  uint64_t fRecordBytes = 0;
  std::string fShownName;
  std::string fLastFile;
  std::string fChangedArchive;
  std::string fOverrideName;
  std::string fDefaultGRF;
  std::string fClientFolder;
};

// The text the player is shown for a failure to apply a patch: "F is in
// use", "F is corrupted", ... with F the error file.
std::string ApplyErrorMessage(TStorageError Error, const std::string& ErrorFile);

}  // namespace vask
