// Patch archives: the patcher's own ("ASSF (C) 2007 Ostrel DEV") and the
// field's THOR patches, the same layout under "ASSF (C) 2007 Aeomin DEV". A
// list of entries, each a file to add (zlib-compressed) or a name to delete, with the
// kind of target the patch is meant for and, optionally, the target GRF
// archive's name. Version 48 keeps a compressed table of entries and their
// data anywhere in the file; versions 16, 32 and 33 put each entry's header
// right before its data.
//
// TStorageVask reads them and hands every entry over through ExtractAll;
// TVaskWriter writes them for the operator's tool. Every size, count and
// offset read from an archive is checked against the file before it is
// used: a damaged archive fails to open with seDataCorrupt rather than
// failing half-way through a walk, and nothing is allocated beyond what the
// file really holds.
//
// Ownership: the storage owns its archive stream, its table and the entry
// records; leaves and records stay valid until the storage is closed. The
// writer owns the file it writes until Finish. Neither is safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/stream.h"
#include "storage/patch_integrity.h"
#include "storage/storage.h"

namespace vask {

// One entry of a version 48 table, kept in its leaf's Data.
struct TVaskEntry {
  TUnaligned<uint32_t> CompressedSize;
  TUnaligned<uint32_t> RealSize;
  TUnaligned<uint32_t> Offset;  // absolute position of the data in the archive
  TVaskFileFlag Mode;
};
static_assert(alignof(TVaskEntry) == 1);

inline constexpr char kVaskSignature[] = "ASSF (C) 2007 Ostrel DEV";
// What every patch server of the field publishes (".thor" files).
inline constexpr char kThorSignature[] = "ASSF (C) 2007 Aeomin DEV";
inline constexpr size_t kVaskSignatureLength = 24;
// Which of the two an archive begins with.
enum class TVaskSignature : uint8_t { kVask, kThor };
// The signature `Bytes` (at least kVaskSignatureLength of them) begins with.
std::optional<TVaskSignature> VaskSignatureOf(const char* Bytes);
// The layouts this storage reads and writes.
inline constexpr uint16_t kVaskTableVersion = 48;
inline constexpr uint16_t kVaskVersion33 = 33;  // sequential, with a mode byte
inline constexpr uint16_t kVaskVersion32 = 32;  // sequential, adds only
inline constexpr uint16_t kVaskVersion16 = 16;  // sequential, adds only, no target name
// Names and the target name are stored after a one-byte length.
inline constexpr size_t kVaskMaxNameLength = 255;

class TStorageVask final : public TStorage {
 public:
  explicit TStorageVask(TMemoryManager* AMemory = nullptr);
  ~TStorageVask() override;

  using TStorage::ExtractToStreamRaw;

  // Opens the archive for reading, denying other writers, and checks its
  // whole structure: the header, the table of version 48 and where every
  // entry's data lies.
  bool Open(const std::string& FileName) override;
  // The same for an archive held by `Data`, which the storage takes over.
  bool OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName);
  void Close() override;

  // Hands every entry over with its stored zlib bytes (Raw true); a delete
  // entry comes with size 0 and an empty stream. Version 48 entries come in
  // the table's enumeration order, the others in file order. A read that
  // fails part-way stops the walk with seDataCorrupt.
  void ExtractAll(const TExtractCallBack& CallBack) override;
  bool CheckHeader(Stream& Data, int64_t Size) override;

  // One version 48 entry: its name, mode, inflated size and stored bytes
  // (none for a delete entry). `Filename` stays valid while the storage is
  // open.
  bool ExtractToStreamRaw(PLeaf Leaf, std::string_view& Filename, MemoryStream& OutStream,
                          uint32_t& RealSize, TVaskFileFlag& Mode);
  // The entry of a sequential archive at the file's current position.
  bool ExtractToStreamRawOld(std::string& Filename, MemoryStream& OutStream, uint32_t& RealSize,
                             TVaskFileFlag& Mode);

  // What ListEntries shows of an entry.
  struct TEntryInfo {
    std::string_view Name;  // valid during the call only
    TVaskFileFlag Mode;
    uint32_t RealSize;
    uint32_t CompressedSize;
  };
  // Walks the entries in ExtractAll's order without reading their data.
  // Returns false (seDataCorrupt) when the archive cannot be walked; the
  // visitor returns false to stop early.
  bool ListEntries(const std::function<bool(const TEntryInfo& Entry)>& Visit);

  static TVaskEntry* Entry(PLeaf Leaf) { return static_cast<TVaskEntry*>(Leaf->Data()); }

  uint16_t Version() const { return fVersion; }
  TVaskSignature Signature() const { return fSignature; }
  bool IsOpen() const { return FileData != nullptr; }

  // The version 48 table: 521 buckets.
  THashList FileList;

 protected:
  void InitStorage() override;
  void DoneStorage() override;

 private:
  bool Load(std::unique_ptr<TStorageFileStream> Data);
  // The header, and the table or the run of entries; seSuccess when whole.
  TStorageError ReadStructure();
  bool LoadTable();
  bool CheckSequential();
  int64_t FirstEntry() const;

  std::unique_ptr<TStorageFileStream> FileData;
  uint16_t fVersion = 0;
  TVaskSignature fSignature = TVaskSignature::kVask;
  uint8_t fTargetGRFLen = 0;
  uint32_t fTableOffsetRecord = 0;  // position of the table-size field
  uint32_t fTableOffset = 0;
  uint32_t fTableSize = 0;
  uint64_t fFileSize = 0;  // of the archive, when it was opened
};

// Writes a patch archive. Entries are stored in the order they are given
// (version 48 hands them out in its table's enumeration order instead).
// Data goes to the file as it is added; only the names are held until
// Finish. A file that is never finished is incomplete and does not open.
class TVaskWriter {
 public:
  // Creates or replaces `Path`. Versions 16, 32, 33 and 48; version 16
  // carries no target name, versions 16 and 32 no delete entries.
  static Result<std::unique_ptr<TVaskWriter>> Create(
      const std::string& Path, uint16_t Version, TVaskDataType TargetType,
      std::string_view TargetFile, TVaskSignature Signature = TVaskSignature::kVask);
  ~TVaskWriter();
  TVaskWriter(const TVaskWriter&) = delete;
  TVaskWriter& operator=(const TVaskWriter&) = delete;

  // From now on every entry added gets an integrity line over the bytes
  // `Cover` names, and Finish adds the list as the entry "data.integrity"
  // (patch_integrity.h). That name is never taken by an entry of its own:
  // patchers take it for the list and never install it.
  void SetIntegrity(TIntegrityCover Cover) { fIntegrity = Cover; }

  // Stores `Plain`, compressed, under `Name`.
  Status Add(std::string_view Name, std::string_view Plain);
  // Stores bytes that are already one zlib stream of `RealSize` bytes.
  Status AddRaw(std::string_view Name, std::string_view Compressed, uint32_t RealSize);
  Status Delete(std::string_view Name);
  // Writes the table (version 48) and the entry count, and pushes the file
  // to the disk.
  Status Finish();

  uint16_t Version() const { return fVersion; }

  // Only Create makes writers.
  class Key {
    friend class TVaskWriter;
    Key() = default;
  };
  TVaskWriter(Key, std::unique_ptr<TStorageFileStream> File, std::string Path, uint16_t Version);

 private:
  Status CheckName(std::string_view Name) const;
  Status AddStored(std::string_view Name, std::string_view Compressed, uint32_t RealSize,
                   std::optional<uint32_t> PlainCrc);

  std::unique_ptr<TStorageFileStream> fFile;
  std::string fPath;
  uint16_t fVersion;
  uint32_t fCount = 0;
  int64_t fTableFields = 0;  // where version 48 keeps its table size and offset
  std::string fTable;        // version 48 records, not yet compressed
  std::optional<TIntegrityCover> fIntegrity;
  std::string fIntegrityText;
  bool fFinished = false;
};

}  // namespace vask
