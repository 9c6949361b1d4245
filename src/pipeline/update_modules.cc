#include "pipeline/update_modules.h"

#include <stdexcept>

#include "pipeline/download_files.h"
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
void WatchProgress(TMainWorker& worker, TNetworkComponent& connection) {
  connection.SetOnWorkBegin([&worker](TNetworkComponent&, int64_t total) {
    if (total <= 0) return;
    worker.SignalUI("progress", uePart, IntegerPayload(0));
    worker.SignalUI("progress", ueMax, CountPayload(total));
  });
  connection.SetOnWork([&worker](TNetworkComponent&, int64_t count) {
    worker.SignalUI("progress", uePart, CountPayload(count));
  });
}

// Fetches `url` into the file `path`, replacing an older one.
bool Download(TNetworkComponent& connection, const std::string& url, const std::string& path) {
  auto file = FileStream::Create(path);
  if (!file) return false;
  return connection.Get(url, **file) && (*file)->Flush();
}

// Writes the first entry of the downloaded archive `download` into the
// client folder as `name`, with the UI locked while it happens.
bool Extract(TMainWorker& worker, const std::string& download, const std::string& name) {
  worker.SignalUI("LockUI", ueNone);
  bool extracted = false;
  {
    TStorageManager manager(worker.Context().Options.Main.DefaultGRF(),
                            worker.Context().ClientFolder);
    extracted = manager.ExtractSingleFile(download, name);
  }
  worker.SignalUI("UnlockUI", ueNone);
  return extracted;
}

// Removes the download whatever happens to the update.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : fPath(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { DeleteFile(fPath); }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

}  // namespace

TModuleRunResult TModuleUpdatePatcher::Run() {
  const TRemoteOptions& remote = Remote(fWorker);
  const TLanguage& language = fWorker.Context().Language;
  const std::string& sum = remote.PatcherSum();
  if (sum.empty()) return mrrSuccess;
  if (SameChecksum(FileCrc32(fWorker.Context().PatcherPath), sum)) return mrrSuccess;
  const std::string& path = remote.PatcherPath();
  if (path.empty()) return mrrSuccess;

  fWorker.SetStatus(language.LangUpdatingPatcher());
  const std::string& base = remote.FileURl();
  std::unique_ptr<TNetworkComponent> connection = fWorker.CreateConnection(base + path);
  if (!connection) {
    fWorker.SetStatus(UnsupportedAddressText(base + path));
    return mrrError;
  }
  WatchProgress(fWorker, *connection);

  const std::string new_patcher = fWorker.Context().ClientFolder + kNewPatcherName;
  TModuleRunResult result = mrrError;
  {
    TempFileGuard download(fWorker.Context().ClientFolder + DownloadTempName(path));
    if (!Download(*connection, base + TNetworkComponent::URLEncode(path), download.Path())) {
      fWorker.SetStatus(language.LangUpdateFailed());
      return mrrError;
    }
    if (Extract(fWorker, download.Path(), kNewPatcherName) &&
        SameChecksum(FileCrc32(new_patcher), sum) && MakeExecutable(new_patcher)) {
      result = mrrEmergBreak;
    } else {
      fWorker.SetStatus(language.LangUpdateFailed());
      DeleteFile(new_patcher);
    }
  }
  connection.reset();
  if (result == mrrEmergBreak) {
    LaunchProcess(CopyOverCommand(new_patcher, ExtractFileName(fWorker.Context().PatcherPath)),
                  false);
    fWorker.ShutDown();
  }
  return result;
}

TModuleRunResult TModuleUpdateClients::Run() {
  const TRemoteOptions& remote = Remote(fWorker);
  const std::string& base = remote.FileURl();
  std::unique_ptr<TNetworkComponent> connection = fWorker.CreateConnection(base);
  if (!connection) {
    fWorker.SetStatus(UnsupportedAddressText(base));
    return mrrError;
  }
  WatchProgress(fWorker, *connection);

  bool ok = Update(*connection, fWorker.Context().Options.Main.ClientEXE(), remote.ClientSum(),
                   remote.ClientPath());
  for (size_t i = 0; ok && i < remote.Stars.size(); ++i) {
    const TStar& star = remote.Stars[i];
    ok = Update(*connection, star.Name, star.Sum, star.Path);
  }
  return ok ? mrrSuccess : mrrError;
}

bool TModuleUpdateClients::Update(TNetworkComponent& Connection, const std::string& Name,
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
  TempFileGuard download(fWorker.Context().ClientFolder + DownloadTempName(Name));
  const std::string url =
      fWorker.Context().RemoteConfig->FileURl() + TNetworkComponent::URLEncode(Path);
  if (!Download(Connection, url, download.Path())) {
    fWorker.SetStatus(language.LangUpdateFailed());
    return false;
  }
  if (!Extract(fWorker, download.Path(), Name)) {
    fWorker.SetStatus(language.LangUpdateFailed());
    return false;
  }
  // A client is a program; one extracted without execute bits would not run.
  MakeExecutable(local);
  return true;
}

}  // namespace vask
