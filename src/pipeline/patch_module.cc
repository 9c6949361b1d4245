#include "pipeline/patch_module.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "pipeline/download_files.h"
#include "pipeline/fetcher.h"
#include "pipeline/patch_worker.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/text.h"
#include "storage/patch_names.h"

namespace vask {
namespace {

constexpr int64_t kProgressEveryMs = 20;
constexpr uint64_t kSpeedEverySeconds = 3;
constexpr unsigned kWaitPauseMs = 10;
constexpr uint32_t kTempNameRange = 65535;

int64_t UnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t TickMs() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TModuleRunResult TModulePatch::Run() {
  TWorkerContext& context = fWorker.Context();
  if (!context.RemoteConfig) throw std::logic_error("patches need the remote configuration");
  if (!fWorker.PatchList) throw std::logic_error("patches need the patch list");
  const TLanguage& language = context.Language;
  const std::string& base = context.RemoteConfig->FileURl();

  if (!fWorker.CreateConnection(base)) {
    fWorker.SetStatus(UnsupportedAddressText(base));
    return mrrError;
  }
  std::unique_ptr<TFetcher> fetcher = fWorker.NewFetcher();
  fetcher->SetOnWorkBegin([this](TNetworkComponent&, int64_t total) { WorkBegin(total); });
  fetcher->SetOnWork([this](TNetworkComponent&, int64_t received) { Work(received); });

  TPatchWorker worker(fWorker, fWorker.Target(), fWorker.Context().Language,
                      [this](const std::string& status) { PatchStatus(status); });
  worker.Start();

  bool download_failed = false;
  std::string failure;
  while (!fWorker.StopRequested() && fWorker.PatchList->GetNext(fFileName)) {
    const uint32_t id = fWorker.PatchList->LastID();
    // A server that sends no size starts no clock of its own.
    fStartTime = UnixSeconds();
    fLastSpeedCheck = static_cast<uint64_t>(fStartTime);
    fFileSize = 0;
    fSpeed = 0;
    fLastTick = 0;
    fWorker.SetStatus(FormatLangTemplate(language.LangGettingFile(), fFileName));
    // The name comes from the server and is also used for the download's
    // local name.
    bool fetched = static_cast<bool>(CheckPatchName(fFileName));
    const std::string temp = fWorker.Context().ClientFolder + NewTempName(worker);
    if (fetched) fetched = fetcher->Fetch(fFileName, temp, fFileName);
    if (!fetched) {
      failure = FormatLangTemplate(language.LangFailedToGet(), fFileName);
      fWorker.SetStatus(failure);
      DeleteFile(temp);
      download_failed = true;
      break;
    }
    worker.Add(temp, id, fFileName);
  }
  fetcher.reset();
  StopDownloading();

  while (!worker.Idle() && !worker.Finished()) SleepMs(kWaitPauseMs);
  worker.Terminate();
  // Read only now that its thread has ended, so a failure of the very last
  // patch is never missed.
  const bool apply_failed = worker.Failed() || worker.LastError() != seSuccess;
  // The patches fetched before a failed download were applied meanwhile, and
  // their "saving" text came last; the run ends on why it failed.
  if (download_failed && !apply_failed && fWorker.Status() != failure) fWorker.SetStatus(failure);
  if (apply_failed || download_failed) return mrrError;
  // Everything this run needs has arrived: what an earlier run kept of a
  // file no longer published would otherwise stay.
  if (!fWorker.StopRequested()) TFetcher::DiscardKeptParts(fWorker.Context().ClientFolder);
  return mrrSuccess;
}

std::string TModulePatch::NewTempName(const TPatchWorker& Worker) const {
  for (;;) {
    std::string name = PatchTempName(fFileName, RandomBelow(kTempNameRange));
    if (!Worker.Queued(fWorker.Context().ClientFolder + name)) return name;
  }
}

void TModulePatch::WorkBegin(int64_t Total) {
  if (Total <= 0) return;
  fWorker.SignalUI("progress", uePart, IntegerPayload(0));
  fWorker.SignalUI("progress", ueMax, CountPayload(Total));
  fStartTime = UnixSeconds();
  fLastSpeedCheck = static_cast<uint64_t>(fStartTime);
  fFileSize = Total;
  fSpeed = 0;
  fLastTick = 0;
}

void TModulePatch::Work(int64_t Received) {
  const int64_t now = UnixSeconds();
  if (now - static_cast<int64_t>(fLastSpeedCheck) >= static_cast<int64_t>(kSpeedEverySeconds)) {
    const int64_t elapsed = now - fStartTime;
    if (elapsed > 0) {
      fSpeed = static_cast<uint64_t>(
          std::llround(static_cast<double>(Received) / static_cast<double>(elapsed)));
    }
    fLastSpeedCheck = static_cast<uint64_t>(now);
  }
  const uint32_t shown_speed = fSpeed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fSpeed);
  fWorker.SetStatus(FormatLangTemplate(fWorker.Context().Language.LangGettingFile(),
                                       fFileName + " [" + FormatByteSize(shown_speed) + "/S]"));
  const int64_t tick = TickMs();
  // The last count of a file of known size always goes out, however soon it
  // follows.
  const bool last_count = fFileSize > 0 && Received >= fFileSize - 10;
  if (tick - fLastTick < kProgressEveryMs && !last_count) return;
  fWorker.SignalUI("progress", uePart, CountPayload(Received));
  fLastTick = tick;
}

void TModulePatch::PatchStatus(const std::string& Status) {
  std::lock_guard<std::mutex> lock(fPatchStatusLock);
  fPatchStatus = Status;
  // Shown under the lock, so that it cannot overtake a newer text.
  if (fWaitingForPatchWorker) fWorker.SetStatus(Status);
}

void TModulePatch::StopDownloading() {
  std::lock_guard<std::mutex> lock(fPatchStatusLock);
  fWaitingForPatchWorker = true;
  if (!fPatchStatus.empty()) fWorker.SetStatus(fPatchStatus);
}

}  // namespace vask
