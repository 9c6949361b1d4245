#include "pipeline/update_modules.h"

#include <stdexcept>

#include "pipeline/download_files.h"
#include "pipeline/fetcher.h"
#include "pipeline/hand_over.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "storage/patch_names.h"
#include "storage/storage_manager.h"

namespace vask {
namespace {

const TRemoteOptions& Remote(TMainWorker& worker) {
  const std::unique_ptr<TRemoteOptions>& remote = worker.Context().RemoteConfig;
  if (!remote) throw std::logic_error("program updates need the remote configuration");
  return *remote;
}

// Progress of a program download: the size when it is known, then every
// count as it arrives.
void WatchProgress(TMainWorker& worker, TFetcher& fetcher) {
  fetcher.SetOnWorkBegin([&worker](TNetworkComponent&, int64_t total) {
    if (total <= 0) return;
    worker.SignalUI("progress", uePart, IntegerPayload(0));
    worker.SignalUI("progress", ueMax, CountPayload(total));
  });
  fetcher.SetOnWork([&worker](TNetworkComponent&, int64_t count) {
    worker.SignalUI("progress", uePart, CountPayload(count));
  });
}

// Writes the first entry of the downloaded archive `download` into `folder`
// (with a trailing separator) as `name`, with the UI locked while it happens.
bool ExtractInto(TMainWorker& worker, const std::string& folder, const std::string& download,
                 const std::string& name) {
  worker.SignalUI("LockUI", ueNone);
  bool extracted = false;
  {
    TStorageManager manager(worker.Context().Options.Main.DefaultGRF(), folder);
    extracted = manager.ExtractSingleFile(download, name);
  }
  worker.SignalUI("UnlockUI", ueNone);
  return extracted;
}

// The same into the client folder.
bool Extract(TMainWorker& worker, const std::string& download, const std::string& name) {
  return ExtractInto(worker, worker.Context().ClientFolder, download, name);
}

}  // namespace

TModuleRunResult TModuleUpdatePatcher::Run() {
  const TRemoteOptions& remote = Remote(fWorker);
  const TLanguage& language = fWorker.Context().Language;
  // Only the build published for this executable may replace it; a build
  // the server does not publish is left alone without a word.
  const TPublishedPatcher published = remote.PublishedPatcher(fWorker.Context().Build);
  const std::string& sum = published.Sum;
  if (sum.empty()) return mrrSuccess;
  const std::string& running = fWorker.Context().PatcherPath;
  if (SameChecksum(FileCrc32(running), sum)) return mrrSuccess;
  const std::string& path = published.Path;
  if (path.empty()) return mrrSuccess;

  fWorker.SetStatus(language.LangUpdatingPatcher());
  const std::string& base = remote.FileURl();
  if (!fWorker.CreateConnection(base + path)) {
    fWorker.SetStatus(UnsupportedAddressText(base + path));
    return mrrError;
  }
  std::unique_ptr<TFetcher> fetcher = fWorker.NewFetcher();
  WatchProgress(fWorker, *fetcher);

  // The new build goes beside the running executable, whose plain name the
  // hand-over then replaces: the client folder may be elsewhere.
  const std::string folder = ExtractFilePath(running);
  const std::string new_patcher = folder + kNewPatcherName;
  TModuleRunResult result = mrrError;
  {
    // Removed whatever happens to the update.
    TemporaryFile download(fWorker.Context().ClientFolder + DownloadTempName(path));
    if (!fetcher->Fetch(path, download.path(), path)) {
      fWorker.SetStatus(language.LangUpdateFailed());
      return mrrError;
    }
    if (ExtractInto(fWorker, folder, download.path(), kNewPatcherName) &&
        SameChecksum(FileCrc32(new_patcher), sum) && MakeExecutable(new_patcher)) {
      result = mrrEmergBreak;
    } else {
      fWorker.SetStatus(language.LangUpdateFailed());
      DeleteFile(new_patcher);
    }
  }
  fetcher.reset();
  if (result == mrrEmergBreak) {
    LaunchProcess(CopyOverCommand(new_patcher, ExtractFileName(running)), false);
    fWorker.ShutDown();
  }
  return result;
}

TModuleRunResult TModuleUpdateClients::Run() {
  const TRemoteOptions& remote = Remote(fWorker);
  const std::string& base = remote.FileURl();
  if (!fWorker.CreateConnection(base)) {
    fWorker.SetStatus(UnsupportedAddressText(base));
    return mrrError;
  }
  const std::unique_ptr<TFetcher> fetcher = fWorker.NewFetcher();
  WatchProgress(fWorker, *fetcher);

  bool ok = Update(*fetcher, fWorker.Context().Options.Main.ClientEXE(), remote.ClientSum(),
                   remote.ClientPath());
  for (size_t i = 0; ok && i < remote.Stars.size(); ++i) {
    const TStar& star = remote.Stars[i];
    ok = Update(*fetcher, star.Name, star.Sum, star.Path);
  }
  return ok ? mrrSuccess : mrrError;
}

bool TModuleUpdateClients::Update(TFetcher& Fetcher, const std::string& Name,
                                  const std::string& Sum, const std::string& Path) {
  if (Sum.empty()) return true;
  // The name as the client folder spells it; the extraction below finds the
  // same file.
  const std::string& folder = fWorker.Context().ClientFolder;
  const std::string local = folder + ResolveNameCase(folder, Name);
  if (FileExists(local) && SameChecksum(FileCrc32(local), Sum)) return true;
  if (Path.empty()) return true;

  const TLanguage& language = fWorker.Context().Language;
  fWorker.SetStatus(language.LangUpdatingClient());
  // The name comes from the server: it must stay inside the client folder.
  if (!CheckPatchName(Name)) {
    fWorker.SetStatus(language.LangUpdateFailed());
    return false;
  }
  // Removed whatever happens to the update.
  TemporaryFile download(fWorker.Context().ClientFolder + DownloadTempName(Name));
  if (!Fetcher.Fetch(Path, download.path(), Path)) {
    fWorker.SetStatus(language.LangUpdateFailed());
    return false;
  }
  if (!Extract(fWorker, download.path(), Name)) {
    fWorker.SetStatus(language.LangUpdateFailed());
    return false;
  }
  // A client is a program; one extracted without execute bits would not run.
  MakeExecutable(local);
  return true;
}

}  // namespace vask
