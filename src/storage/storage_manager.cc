#include "storage/storage_manager.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/patch_integrity.h"
#include "storage/patch_names.h"
#include "storage/storage_file.h"
#include "storage/storage_grf.h"
#include "storage/storage_rgz.h"
#include "storage/storage_vask.h"

namespace vask {

namespace {

// The index is both a TSourceKind and a position in fSourceStorages, so the two must keep the same
// numbering. An index with no kind gives null, which DetectStorage skips.
std::unique_ptr<TStorage> NewSource(size_t Index, TMemoryManager* Memory) {
  switch (Index) {
    case TStorageManager::skVask: return std::make_unique<TStorageVask>(Memory);
    case TStorageManager::skGRF: return std::make_unique<TStorageGRF>(Memory);
    case TStorageManager::skRGZ: return std::make_unique<TStorageRGZ>(Memory);
    default: return nullptr;
  }
}

// Storages throw nothing but std::bad_alloc. The patch worker applies patches
// on a thread of its own, where an exception would end the program: running
// out of memory fails the patch like any other failure.
constexpr const char* kOutOfMemory = "out of memory";

}  // namespace

TStorageManager::TStorageManager(std::string DefaultGRF, std::string ClientFolder)
    : fDefaultGRF(std::move(DefaultGRF)),
      fClientFolder(WithTrailingSeparator(std::move(ClientFolder))) {
  for (size_t i = 0; i < kSourceKinds; ++i) fSourceStorages[i] = NewSource(i, nullptr);
  fTargetStorages[0] = std::make_unique<TStorageFile>(nullptr, fClientFolder);
  fTargetStorages[1] = std::make_unique<TStorageGRF>(nullptr);
}

TStorageManager::~TStorageManager() = default;

// Returns false in every case, so that a caller can record a failure and return it in one
// statement. The previous failure is overwritten, so callers that want the first one kept must not
// call this again.
bool TStorageManager::SetError(TStorageError Error, const std::string& File, std::string Detail) {
  fLastError = Error;
  fErrorFile = File;
  fErrorDetail = std::move(Detail);
  return false;
}

bool TStorageManager::StorageFailed(const TStorage& Storage, const std::string& File) {
  // A storage that fails without saying why still fails the patch.
  const TStorageError error =
      Storage.LastError() == seSuccess ? seInvalidOperation : Storage.LastError();
  return SetError(error, File, Storage.ErrorText());
}

TStorageManager::TDetected TStorageManager::DetectStorage(const std::string& Name, size_t& Index) {
  auto file =
      FileStream::Open(Name, FileAccess::kReadWrite, FileShare::kRead, FileCreate::kOpenExisting);
  if (!file) {
    SetError(seFileInUse, Shown(), file.message());
    return TDetected::kUnreadable;
  }
  const int64_t size = (*file)->Size();
  for (size_t i = 0; i < kSourceKinds; ++i) {
    if (fSourceStorages[i] != nullptr && fSourceStorages[i]->CheckHeader(**file, size)) {
      Index = i;
      return TDetected::kFound;
    }
  }
  return TDetected::kUnknown;
}

// Call once per entry: it counts the entry and tells whether another may follow. The current entry
// is still to be stored even when the answer is false. With a limit of 3 the answers are true,
// true, false; with a limit of 1 the first entry already gives false.
bool TStorageManager::NextEntry(std::string_view Name) {
  ++fExtractCount;
  fLastFile.assign(Name);
  return fExtractLimit == 0 || fExtractCount < fExtractLimit;
}

// --- patching -------------------------------------------------------------

bool TStorageManager::PatchFile(const std::string& Name, const std::string& ShownName) {
  fFileName = Name;
  fShownName = ShownName.empty() ? Name : ShownName;
  fExtractCount = 0;
  fTargetUnreadable = false;
  fChangedArchive.clear();
  if (!FileExists(Name)) return false;
  try {
    return PatchExistingFile(Name);
  } catch (const std::bad_alloc&) {
    return SetError(seInternalError, Shown(), kOutOfMemory);
  }
}

bool TStorageManager::PatchExistingFile(const std::string& Name) {
  size_t index = 0;
  switch (DetectStorage(Name, index)) {
    case TDetected::kFound: break;
    case TDetected::kUnknown:
      return SetError(seInvalidFile, Shown(),
                      "neither a patch archive, a GRF archive nor an RGZ patch");
    case TDetected::kUnreadable: return false;
  }

  // The source and the target of this patch share one memory manager, which
  // outlives them both.
  TDefaultMemoryManager memory;
  std::unique_ptr<TStorage> source = NewSource(index, &memory);
  if (!source->Open(Name)) return StorageFailed(*source, Shown());
  const bool ok = ApplyPatch(*source, memory);
  source->Close();
  return ok;
}

bool TStorageManager::CheckPatch(TStorage& Source) {
  if (!Source.TargetFile().empty()) {
    const Status target = CheckPatchName(Source.TargetFile());
    if (!target) {
      return SetError(seInvalidFile, Source.TargetFile(), "target archive " + target.message());
    }
  }
  std::string unsafe;
  // An archive holds names a folder could not: devices are only files there.
  const TVaskDataType target = Source.TargetType();
  fStoredSizes.clear();
  fRecordBytes = 0;
  const auto count = [this, target](std::string_view name, uint64_t stored) {
    if (target != dtGRF) return;
    fStoredSizes.push_back(static_cast<uint32_t>(stored));
    // Name, zero byte, sizes, flags and an offset of up to 8 bytes.
    fRecordBytes += name.size() + 1 + 21;
  };
  const auto check = [&unsafe, target](std::string_view name) {
    if (PatchNameProblem(name, target).empty()) return true;
    unsafe.assign(name);
    return false;
  };
  const TStorageError before = Source.LastError();
  if (auto* vask = dynamic_cast<TStorageVask*>(&Source)) {
    // The names alone: the data is read once, when it is applied.
    if (!vask->ListEntries([&check, &count](const TStorageVask::TEntryInfo& entry) {
          if (entry.Mode == ftAdd && entry.Name != kIntegrityEntry) {
            count(entry.Name, entry.CompressedSize);
          }
          return check(entry.Name);
        })) {
      return SetError(vask->LastError(), Shown());
    }
  } else {
    // A full walk, which also finds entries whose data cannot be read.
    Source.ExtractAll(
        [&check, &count](std::string_view name, uint32_t, TVaskFileFlag flag, bool, Stream& data) {
          if (flag == ftAdd) count(name, static_cast<uint64_t>(std::max<int64_t>(data.Size(), 0)));
          return check(name);
        });
    if (unsafe.empty() && Source.LastError() != before) return StorageFailed(Source, Shown());
  }
  if (!unsafe.empty()) {
    return SetError(seInvalidFile, unsafe, "entry " + CheckPatchName(unsafe, target).message());
  }
  if (auto* vask = dynamic_cast<TStorageVask*>(&Source)) {
    const TIntegrityResult integrity = CheckIntegrity(*vask);
    if (!integrity.ok()) {
      const std::string concerned =
          integrity.Entry.empty() ? Shown() : Shown() + ": " + integrity.Entry;
      return SetError(integrity.Error, concerned, integrity.Detail);
    }
  }
  return true;
}

bool TStorageManager::ApplyPatch(TStorage& Source, TMemoryManager& Memory) {
  if (!CheckPatch(Source)) return false;

  std::unique_ptr<TStorage> target;
  std::string path = ClientFolder();
  switch (Source.TargetType()) {
    case dtFile: target = std::make_unique<TStorageFile>(&Memory, fClientFolder); break;
    case dtGRF: {
      const std::string& archive = Source.TargetFile().empty() ? fDefaultGRF : Source.TargetFile();
      if (archive.empty()) {
        return SetError(seOpenFailed, path,
                        "the patch names no GRF archive and no default archive is set");
      }
      // "data.grf" is the client's "Data.grf" when that is what exists.
      path += ResolveNameCase(fClientFolder, archive);
      target = std::make_unique<TStorageGRF>(&Memory);
      break;
    }
    default: return SetError(seInvalidFile, Shown(), "unknown target type");
  }
  if (!target->Open(path)) {
    // Damage rather than a busy or missing file: what a repair mends.
    const TStorageError error = target->LastError();
    fTargetUnreadable =
        Source.TargetType() == dtGRF && (error == seInvalidFile || error == seInvalidWatermark ||
                                         error == seInvalidVersion || error == seDataCorrupt);
    return StorageFailed(*target, target->FileName().empty() ? path : target->FileName());
  }
  // Older clients read 0x200 archives only: none changes its version by
  // itself, and one that cannot take the patch is left as it was.
  if (auto* grf = dynamic_cast<TStorageGRF*>(target.get());
      grf != nullptr && !grf->Fits(fStoredSizes, fRecordBytes)) {
    char version[16];
    std::snprintf(version, sizeof version, "0x%X", grf->Version);
    return SetError(seInvalidVersion, path,
                    "the patch would take " + path + " past 4 GiB, the most a version " + version +
                        " archive can address (vaskpack grf convert " + path +
                        " --version 0x300 rewrites it for clients that read 0x300)");
  }

  fSource = &Source;
  fTarget = target.get();
  fEntryFailed = false;
  fSkipIntegrity = dynamic_cast<TStorageVask*>(&Source) != nullptr;
  fGrfSource = dynamic_cast<TStorageGRF*>(&Source);
  fGrfTarget = dynamic_cast<TStorageGRF*>(target.get());
  const TStorageError before = Source.LastError();
  bool failed = false;
  try {
    Source.ExtractAll(
        [this](std::string_view Name, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
               Stream& Data) { return PatchEntryCallback(Name, Size, FileFlag, Raw, Data); });
  } catch (const std::bad_alloc&) {
    // Caught here rather than by PatchFile: what was stored must be saved.
    failed = !SetError(seInternalError, Shown(), kOutOfMemory);
  }
  fSource = nullptr;
  fTarget = nullptr;
  fSkipIntegrity = false;
  fGrfSource = nullptr;
  fGrfTarget = nullptr;
  if (!failed && fEntryFailed) failed = true;
  if (!failed && Source.LastError() != before) failed = !StorageFailed(Source, Shown());
  // Data may lie in the file before its table is saved, or the save fail
  // half way: a change begun counts.
  if (auto* grf = dynamic_cast<TStorageGRF*>(target.get()); grf != nullptr && grf->Modified()) {
    fChangedArchive = path;
  }
  // Saved after a failure too: a GRF archive may have had entries rewritten
  // in place, which only its new table describes. The first failure is the
  // one reported.
  const bool saved = target->Save();
  if (failed) return false;
  if (!saved) return StorageFailed(*target, path);
  return true;
}

bool TStorageManager::PatchEntryCallback(std::string_view Name, uint32_t Size,
                                         TVaskFileFlag FileFlag, bool Raw, Stream& Data) {
  const bool go_on = NextEntry(Name);
  if (fSkipIntegrity && Name == kIntegrityEntry) return go_on;
  bool stored = true;
  switch (FileFlag) {
    case ftAdd:
      if (Raw && fGrfSource != nullptr && fGrfTarget != nullptr &&
          fGrfSource->WalkingLeaf() != nullptr) {
        // From archive to archive, flags such as the publisher's cipher go
        // along with the bytes they describe.
        stored = fGrfTarget->AddRawFlagged(Name, Data, Size,
                                           TStorageGRF::Entry(fGrfSource->WalkingLeaf())->Flags);
      } else {
        stored = Raw ? fTarget->AddRaw(Name, Data, Size) : fTarget->Add(Name, Data);
      }
      break;
    case ftDelete:
      // A name that is already absent is as good as deleted.
      stored = fTarget->Delete(Name) || fTarget->LastError() == seFileNotFound;
      break;
    default: break;  // no other flag does anything
  }
  if (!stored) {
    fEntryFailed = true;
    // Data that does not inflate is the patch's fault, not the player's
    // file's: say which patch.
    const TStorageError error = fTarget->LastError();
    StorageFailed(*fTarget,
                  error == seDataCorrupt ? Shown() + ": " + std::string(Name) : std::string(Name));
    return false;
  }
  return go_on;
}

// --- single files ---------------------------------------------------------

bool TStorageManager::ExtractSingleFile(const std::string& Name,
                                        const std::string& AnOverrideName) {
  fFileName = Name;
  fShownName = Name;
  fOverrideName = AnOverrideName;
  fExtractCount = 0;
  if (!FileExists(Name)) return false;
  size_t index = 0;
  switch (DetectStorage(Name, index)) {
    case TDetected::kFound: break;
    case TDetected::kUnknown: return true;  // not an archive: nothing to extract
    case TDetected::kUnreadable: return false;
  }

  TStorage& source = *fSourceStorages[index];
  const uint32_t limit = fExtractLimit;
  bool ok = false;
  try {
    ok = ExtractFirstEntry(source, Name);
  } catch (const std::bad_alloc&) {
    ok = SetError(seInternalError, Name, kOutOfMemory);
  }
  fExtractLimit = limit;
  fSource = nullptr;
  fTarget = nullptr;
  source.Close();
  return ok;
}

bool TStorageManager::ExtractFirstEntry(TStorage& Source, const std::string& Name) {
  if (!Source.Open(Name)) return StorageFailed(Source, Source.FileName());
  fSource = &Source;
  fTarget = fTargetStorages[0].get();
  fEntryFailed = false;
  fExtractLimit = 1;
  // The storage is reused, so its code may date from earlier work; only a change during this walk
  // counts as a failure.
  const TStorageError before = Source.LastError();
  Source.ExtractAll(
      [this](std::string_view Entry, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
             Stream& Data) { return SingleFileCallback(Entry, Size, FileFlag, Raw, Data); });
  // Tested first, as the callback has already recorded the error. An archive without entries makes
  // no callback, and then the result rests on Save.
  if (fEntryFailed) return false;
  if (Source.LastError() != before) return StorageFailed(Source, Source.FileName());
  if (!fTarget->Save()) return StorageFailed(*fTarget, fOverrideName);
  return true;
}

// Name goes only into LastFile; the data is stored under fOverrideName, whatever the entry's flag.
// With the limit at 1, NextEntry returns false for the first entry and the walk ends there.
bool TStorageManager::SingleFileCallback(std::string_view Name, uint32_t Size,
                                         TVaskFileFlag /*FileFlag*/, bool Raw, Stream& Data) {
  const bool go_on = NextEntry(Name);
  const bool stored =
      Raw ? fTarget->AddRaw(fOverrideName, Data, Size) : fTarget->Add(fOverrideName, Data);
  if (!stored) {
    fEntryFailed = true;
    StorageFailed(*fTarget, fOverrideName);
    return false;
  }
  return go_on;
}

// The two internal codes leave the file out of their text. There is no default case: seSuccess,
// and a code added without a case here, fall through to "Unknown Error".
std::string ApplyErrorMessage(TStorageError Error, const std::string& ErrorFile) {
  switch (Error) {
    case seFileNotFound: return ErrorFile + " not found!";
    case seFileInUse: return ErrorFile + " is in use";
    case seInvalidFile: return ErrorFile + " is an invalid file";
    case seInvalidWatermark: return ErrorFile + " has invalid watermark";
    case seInvalidVersion: return ErrorFile + " has invalid version";
    case seDataCorrupt: return ErrorFile + " is corrupted";
    case seFileChanged: return ErrorFile + " is modified";
    case seInvalidOperation: return "Invalid Operation";
    case seInternalError: return "Internal Error";
    case seOpenFailed: return "Cannot open " + ErrorFile;
    case seSuccess: break;
  }
  return "Unknown Error";
}

}  // namespace vask
