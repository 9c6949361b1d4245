#include "storage/storage_manager.h"

#include <exception>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/patch_names.h"
#include "storage/storage_file.h"
#include "storage/storage_grf.h"
#include "storage/storage_rgz.h"
#include "storage/storage_vask.h"

namespace vask {

namespace {

std::unique_ptr<TStorage> NewSource(size_t Index, TMemoryManager* Memory) {
  switch (Index) {
    case TStorageManager::skVask: return std::make_unique<TStorageVask>(Memory);
    case TStorageManager::skGRF: return std::make_unique<TStorageGRF>(Memory);
    case TStorageManager::skRGZ: return std::make_unique<TStorageRGZ>(Memory);
    default: return nullptr;
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What a source storage can say about its failure beyond the code.
std::string SourceDetail(const TStorage& Source) {
  if (const auto* rgz = dynamic_cast<const TStorageRGZ*>(&Source)) return rgz->ErrorText();
  return {};
}

}  // namespace

TStorageManager::TStorageManager(std::string DefaultGRF, std::string ClientFolder)
    : fDefaultGRF(std::move(DefaultGRF)), fClientFolder(std::move(ClientFolder)) {
  if (!fClientFolder.empty() && !IsSeparator(fClientFolder.back())) fClientFolder += '/';
  for (size_t i = 0; i < kSourceKinds; ++i) fSourceStorages[i] = NewSource(i, nullptr);
  fTargetStorages[0] = std::make_unique<TStorageFile>(nullptr, fClientFolder);
  fTargetStorages[1] = std::make_unique<TStorageGRF>(nullptr);
}

TStorageManager::~TStorageManager() = default;

bool TStorageManager::SetError(TStorageError Error, const std::string& File, std::string Detail) {
  fLastError = Error;
  fErrorFile = File;
  fErrorDetail = std::move(Detail);
  return false;
}

bool TStorageManager::TargetFailed(const TStorage& Target, const std::string& File,
                                   std::string Detail) {
  // A storage that fails without saying why still fails the patch.
  const TStorageError error =
      Target.LastError() == seSuccess ? seInvalidOperation : Target.LastError();
  return SetError(error, File, std::move(Detail));
}

TStorageManager::TDetected TStorageManager::DetectStorage(const std::string& Name, size_t& Index) {
  auto file =
      FileStream::Open(Name, FileAccess::kReadWrite, FileShare::kRead, FileCreate::kOpenExisting);
  if (!file) {
    SetError(seFileInUse, Name, file.message());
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

bool TStorageManager::NextEntry(std::string_view Name) {
  ++fExtractCount;
  fLastFile.assign(Name);
  return fExtractLimit == 0 || fExtractCount < fExtractLimit;
}

// --- patching -------------------------------------------------------------

bool TStorageManager::PatchFile(const std::string& Name) {
  fFileName = Name;
  fExtractCount = 0;
  if (!FileExists(Name)) return false;
  size_t index = 0;
  switch (DetectStorage(Name, index)) {
    case TDetected::kFound: break;
    case TDetected::kUnknown:
      return SetError(seInvalidFile, Name,
                      "neither a patch archive, a GRF archive nor an RGZ patch");
    case TDetected::kUnreadable: return false;
  }

  // The source and the target of this patch share one memory manager, which
  // outlives them both.
  TDefaultMemoryManager memory;
  std::unique_ptr<TStorage> source = NewSource(index, &memory);
  bool ok = false;
  try {
    ok = source->Open(Name);
  } catch (const std::exception& error) {
    return SetError(seOpenFailed, Name, error.what());
  }
  if (!ok) return SetError(source->LastError(), source->FileName(), SourceDetail(*source));
  ok = ApplyPatch(*source, memory);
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
  const auto check = [&unsafe](std::string_view name) {
    if (PatchNameProblem(name).empty()) return true;
    unsafe.assign(name);
    return false;
  };
  const TStorageError before = Source.LastError();
  if (auto* vask = dynamic_cast<TStorageVask*>(&Source)) {
    // The names alone: the data is read once, when it is applied.
    if (!vask->ListEntries(
            [&check](const TStorageVask::TEntryInfo& entry) { return check(entry.Name); })) {
      return SetError(vask->LastError(), Source.FileName());
    }
  } else {
    // A full walk, which also finds entries whose data cannot be read.
    try {
      Source.ExtractAll([&check](std::string_view name, uint32_t, TVaskFileFlag, bool, Stream&) {
        return check(name);
      });
    } catch (const std::exception& error) {
      return SetError(seDataCorrupt, Source.FileName(), error.what());
    }
    if (unsafe.empty() && Source.LastError() != before) {
      return SetError(Source.LastError(), Source.FileName(), SourceDetail(Source));
    }
  }
  if (!unsafe.empty()) {
    return SetError(seInvalidFile, unsafe, "entry " + CheckPatchName(unsafe).message());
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
      path += archive;
      target = std::make_unique<TStorageGRF>(&Memory);
      break;
    }
    default: return SetError(seInvalidFile, Source.FileName(), "unknown target type");
  }
  bool ok = false;
  try {
    ok = target->Open(path);
  } catch (const std::exception& error) {
    return SetError(seOpenFailed, path, error.what());
  }
  if (!ok) return TargetFailed(*target, target->FileName().empty() ? path : target->FileName());

  fSource = &Source;
  fTarget = target.get();
  fEntryFailed = false;
  const TStorageError before = Source.LastError();
  bool failed = false;
  try {
    Source.ExtractAll(
        [this](std::string_view Name, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
               Stream& Data) { return PatchEntryCallback(Name, Size, FileFlag, Raw, Data); });
  } catch (const std::exception& error) {
    // The callback catches what the target raises: this is the source's.
    failed = !SetError(seDataCorrupt, Source.FileName(), error.what());
  }
  fSource = nullptr;
  fTarget = nullptr;
  if (!failed && fEntryFailed) failed = true;
  if (!failed && Source.LastError() != before) {
    failed = !SetError(Source.LastError(), Source.FileName(), SourceDetail(Source));
  }
  // Saved after a failure too: a GRF archive may have had entries rewritten
  // in place, which only its new table describes. The first failure is the
  // one reported.
  bool saved = false;
  std::string why;
  try {
    saved = target->Save();
  } catch (const std::exception& error) {
    why = error.what();
  }
  if (failed) return false;
  if (!saved) {
    if (!why.empty()) return SetError(seOpenFailed, path, why);
    return TargetFailed(*target, path);
  }
  return true;
}

bool TStorageManager::PatchEntryCallback(std::string_view Name, uint32_t Size,
                                         TVaskFileFlag FileFlag, bool Raw, Stream& Data) {
  const bool go_on = NextEntry(Name);
  bool stored = true;
  try {
    switch (FileFlag) {
      case ftAdd:
        stored = Raw ? fTarget->AddRaw(Name, Data, Size) : fTarget->Add(Name, Data);
        break;
      case ftDelete:
        // A name that is already absent is as good as deleted.
        stored = fTarget->Delete(Name) || fTarget->LastError() == seFileNotFound;
        break;
      default: break;  // no other flag does anything
    }
  } catch (const std::exception& error) {
    fEntryFailed = true;
    SetError(seOpenFailed, std::string(Name), error.what());
    return false;
  }
  if (!stored) {
    fEntryFailed = true;
    TargetFailed(*fTarget, std::string(Name));
    return false;
  }
  return go_on;
}

// --- single files ---------------------------------------------------------

bool TStorageManager::ExtractSingleFile(const std::string& Name,
                                        const std::string& AnOverrideName) {
  fFileName = Name;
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
  bool ok = false;
  try {
    ok = source.Open(Name);
  } catch (const std::exception& error) {
    return SetError(seOpenFailed, Name, error.what());
  }
  if (!ok) {
    SetError(source.LastError(), source.FileName(), SourceDetail(source));
  } else {
    fSource = &source;
    fTarget = fTargetStorages[0].get();
    fEntryFailed = false;
    const uint32_t limit = fExtractLimit;
    fExtractLimit = 1;
    const TStorageError before = source.LastError();
    try {
      source.ExtractAll(
          [this](std::string_view Entry, uint32_t Size, TVaskFileFlag FileFlag, bool Raw,
                 Stream& Data) { return SingleFileCallback(Entry, Size, FileFlag, Raw, Data); });
    } catch (const std::exception& error) {
      ok = SetError(seDataCorrupt, source.FileName(), error.what());
    }
    fExtractLimit = limit;
    if (ok && fEntryFailed) ok = false;
    if (ok && source.LastError() != before) {
      ok = SetError(source.LastError(), source.FileName(), SourceDetail(source));
    }
    if (ok && !fTarget->Save()) ok = TargetFailed(*fTarget, fOverrideName);
    fSource = nullptr;
    fTarget = nullptr;
  }
  source.Close();
  return ok;
}

bool TStorageManager::SingleFileCallback(std::string_view Name, uint32_t Size,
                                         TVaskFileFlag /*FileFlag*/, bool Raw, Stream& Data) {
  const bool go_on = NextEntry(Name);
  bool stored = false;
  try {
    stored = Raw ? fTarget->AddRaw(fOverrideName, Data, Size) : fTarget->Add(fOverrideName, Data);
  } catch (const std::exception& error) {
    fEntryFailed = true;
    SetError(seOpenFailed, fOverrideName, error.what());
    return false;
  }
  if (!stored) {
    fEntryFailed = true;
    TargetFailed(*fTarget, fOverrideName);
    return false;
  }
  return go_on;
}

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
