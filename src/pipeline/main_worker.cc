#include "pipeline/main_worker.h"

#include <exception>

#include "pipeline/compact_module.h"
#include "pipeline/fetcher.h"
#include "pipeline/modules.h"
#include "pipeline/patch_module.h"
#include "pipeline/repair_module.h"
#include "pipeline/update_modules.h"

namespace vask {

std::vector<TModuleFactory> DefaultModules() {
  return {
      [](TMainWorker& worker) { return std::make_unique<TModuleRemoteConfig>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModuleUpdatePatcher>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModuleUpdateClients>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModulePatchList>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModuleRepair>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModulePatch>(worker); },
      [](TMainWorker& worker) { return std::make_unique<TModuleCompact>(worker); },
  };
}

std::string UnexpectedErrorText(const std::string& What) {
  return "The update stopped on an unexpected error: " + What;
}

std::string UnsupportedAddressText(const std::string& URL) {
  return "The update address \"" + URL + "\" uses a protocol this patcher does not support.";
}

TMainWorker::TMainWorker(TWorkerContext& Context, std::function<void()> ShutDown,
                         std::vector<TModuleFactory> Modules)
    : fContext(Context), fShutDown(std::move(ShutDown)), fModules(std::move(Modules)) {
  fPatchID = fContext.Database.GetPatchID();
}

TMainWorker::~TMainWorker() { WaitFor(); }

TRunTarget TMainWorker::Target() const {
  const bool repairable = fContext.RemoteConfig && !fContext.RemoteConfig->ClientManifest().empty();
  return {fContext.ClientFolder, fContext.Options.Main.DefaultGRF(), repairable};
}

std::unique_ptr<TFetcher> TMainWorker::NewFetcher() {
  return std::make_unique<TFetcher>(*this, Target(), *fContext.RemoteConfig, fContext.Checksums,
                                    fContext.Language);
}

void TMainWorker::Start() {
  if (fThread.joinable()) return;
  fRunning = true;
  fThread = std::thread([this] { Execute(); });
}

bool TMainWorker::StartRepair() {
  if (fRunning || StopRequested()) return false;
  if (fThread.joinable()) fThread.join();
  fModuleID = 0;
  PatchList.reset();
  {
    std::lock_guard<std::mutex> lock(fLock);
    fChangedArchives.clear();  // the last run's were dealt with then
  }
  fRepair = true;
  SignalUI("repair", ueNone);
  Start();
  return true;
}

void TMainWorker::WaitFor() {
  // The id check keeps a call made on the worker's own thread from joining itself, which
  // std::thread treats as an error.
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

std::string TMainWorker::Status() {
  std::lock_guard<std::mutex> lock(fLock);
  return fStatus;
}

std::string TMainWorker::LastStatus() {
  std::lock_guard<std::mutex> lock(fLock);
  return fLastStatus;
}

void TMainWorker::SetStatus(const std::string& Text) {
  // Under the lock so that the two texts change together and "status"
  // events arrive in the order the texts were set.
  std::lock_guard<std::mutex> lock(fLock);
  fLastStatus = std::move(fStatus);
  fStatus = Text;
  // Posted directly, not through SignalUI, which would lock the same non-recursive mutex a second
  // time.
  PostUIEvent(fContext.EventList, fContext.EventManager, "status", ueContext, StringPayload(Text));
}

void TMainWorker::SetPatchID(uint32_t Value) {
  fPatchID = Value;
  fContext.Database.SetPatchID(Value);
}

void TMainWorker::SignalUI(const std::string& EventName, TUIEventType AnEventType,
                           std::unique_ptr<TValue> AValue) {
  std::lock_guard<std::mutex> lock(fLock);
  PostUIEvent(fContext.EventList, fContext.EventManager, EventName, AnEventType, std::move(AValue));
}

void TMainWorker::NoteArchiveChanged(const std::string& Path) {
  std::lock_guard<std::mutex> lock(fLock);
  fChangedArchives.insert(Path);
}

std::vector<std::string> TMainWorker::ChangedArchives() {
  std::lock_guard<std::mutex> lock(fLock);
  return {fChangedArchives.begin(), fChangedArchives.end()};
}

std::unique_ptr<TNetworkComponent> TMainWorker::CreateConnection(TNetworkMode Mode) {
  return Watched(vask::CreateConnection(Mode));
}

std::unique_ptr<TNetworkComponent> TMainWorker::CreateConnection(const std::string& URL) {
  return Watched(vask::CreateConnection(URL));
}

std::unique_ptr<TNetworkComponent> TMainWorker::Watched(
    std::unique_ptr<TNetworkComponent> Connection) {
  // The connection holds a pointer into this worker, so it must not outlive it. A null connection,
  // from an address with an unsupported scheme, is passed on for the caller to report.
  if (Connection) Connection->SetStopFlag(&fStopRequested);
  return Connection;
}

void TMainWorker::ShutDown() {
  if (fShutDown) fShutDown();
}

void TMainWorker::Execute() {
  TModuleRunResult result = mrrSuccess;
  try {
    for (size_t i = 0; i < fModules.size() && !StopRequested(); ++i) {
      fModuleID = static_cast<uint8_t>(i + 1);
      fModule = fModules[i](*this);
      result = fModule->Run();
      if (result != mrrSuccess) break;
      fModule.reset();
    }
    fModule.reset();
  } catch (const std::exception& e) {
    fModule.reset();
    // A run must never end without a word: the player would be left with
    // neither a message nor a way on.
    SetStatus(UnexpectedErrorText(e.what()));
    result = mrrError;
  } catch (...) {
    fModule.reset();
    SetStatus(UnexpectedErrorText("unknown error"));
    result = mrrError;
  }

  // Nobody is left to tell: whatever failed, failed because of the stop.
  if (StopRequested()) result = mrrEmergBreak;
  switch (result) {
    case mrrSuccess:
    case mrrBreak:
      // Only now: a release whose files did not all arrive must not keep
      // this client from taking the previous one again.
      if (fContext.AcceptedRelease &&
          *fContext.AcceptedRelease > fContext.Database.GetReleaseSeq()) {
        fContext.Database.SetReleaseSeq(*fContext.AcceptedRelease);
      }
      SetStatus(fContext.Language.LangPatchingComplete());
      SignalUI("complete", ueNone);
      break;
    case mrrError: SignalUI("failed", ueNone); break;
    case mrrEmergBreak: break;
  }
  if (fOnFinished) fOnFinished();
  fRunning = false;
}

}  // namespace vask
