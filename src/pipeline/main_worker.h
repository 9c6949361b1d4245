// The main worker: the background thread that runs the update modules in
// their fixed order and turns their status texts and results into UI events.
//
// Ownership: the owner (the window or the console front end) owns the
// worker, the TWorkerContext and everything it refers to, all of which must
// outlive the worker. The worker owns its thread, the module running now and
// the parsed patch list. The remote configuration the first module fetches
// goes into the slot the context names, which the owner keeps.
//
// Threads: Start() runs the modules on the worker's own thread. Status,
// SignalUI and the changed archives may be used from any thread; they are
// serialised under the worker's lock. PatchID is written by one thread at a
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/embed_options.h"
#include "config/language.h"
#include "config/remote_options.h"
#include "events/event_dispatch.h"
#include "pipeline/checksums.h"
#include "pipeline/network.h"
#include "pipeline/patch_list.h"
#include "pipeline/run_services.h"
#include "state/database.h"

namespace vask {

// What a module's run means for the worker; the ordinal values are fixed.
enum TModuleRunResult : uint8_t {
  mrrSuccess = 0,     // go on with the next module
  mrrError = 1,       // stop; the update failed
  mrrBreak = 2,       // stop; the update counts as complete
  mrrEmergBreak = 3,  // stop and signal nothing: the program is being replaced
};

// The services the worker and its modules use; all owned by the caller.
struct TWorkerContext {
  const TEmbedOptions& Options;
  const TLanguage& Language;
  TDatabase& Database;
  TThreadQueueList& EventList;
  TUIEventManager& EventManager;
  // Filled by the remote configuration module.
  std::unique_ptr<TRemoteOptions>& RemoteConfig;
  // Where the client lives, with a trailing separator: patches, client
  // updates and downloads go here.
  std::string ClientFolder;
  // The running patcher's executable, which a self-update replaces; the new
  // build is written beside it, wherever the client folder is.
  std::string PatcherPath;
  // Which build that executable is: it is replaced only by the build the
  // server publishes for it.
  TPatcherBuild Build;
  // The checksums the server publishes, filled by the remote configuration
  // module; empty when it publishes none. With release keys they are the
  // signed release, and name every file the run may use.
  TChecksums Checksums{};
  // The number of the signed release this run took; stored as the highest
  // accepted only once the run has succeeded.
  std::optional<uint64_t> AcceptedRelease{};
};

class TMainWorker;
class TFetcher;

// One step of the update. Created by the worker, run once, then freed.
class TModule {
 public:
  explicit TModule(TMainWorker& Worker) : fWorker(Worker) {}
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;
  virtual ~TModule() = default;
  virtual TModuleRunResult Run() = 0;

 protected:
  TMainWorker& fWorker;
};

using TModuleFactory = std::function<std::unique_ptr<TModule>(TMainWorker&)>;

// The modules of an update, in the order they run.
std::vector<TModuleFactory> DefaultModules();

class TMainWorker final : public TRunServices {
 public:
  // Reads the stored patch number. The thread does not run until Start().
  // `ShutDown` closes the program from the main thread and returns when it
  // has; it may be empty where nothing needs closing.
  TMainWorker(TWorkerContext& Context, std::function<void()> ShutDown,
              std::vector<TModuleFactory> Modules = DefaultModules());
  TMainWorker(const TMainWorker&) = delete;
  TMainWorker& operator=(const TMainWorker&) = delete;
  // Waits for the thread when it was started.
  ~TMainWorker() override;

  // Starts the thread; later calls do nothing.
  void Start();
  // The run also repairs the client from the server's manifest (before the
  // patches); call before Start.
  void RequestRepair() { fRepair = true; }
  bool RepairRequested() const { return fRepair.load(); }
  // Main thread: once a run has ended, starts another one that repairs,
  // posting "repair" before any event of it; false (and nothing done) while
  // a run is under way or after a stop.
  bool StartRepair();
  // Waits until the thread has ended (returns at once when never started).
  void WaitFor();
  // Any thread: the player left. The download under way fails at once, no
  // further module, patch or file is fetched, patches already downloaded
  // are still applied (so nothing is left half-done), and the run ends
  // without a word: no "complete", no "failed".
  void RequestStop() { fStopRequested = true; }
  bool StopRequested() const override { return fStopRequested.load(); }
  // Called on the worker thread whenever a run ends, after its last event
  // (the window flashes its taskbar button); may be empty.
  void SetOnFinished(std::function<void()> Handler) { fOnFinished = std::move(Handler); }

  std::string Status();
  std::string LastStatus();
  // Replaces the status text and posts "status" with it.
  void SetStatus(const std::string& Text) override;

  uint32_t PatchID() const { return fPatchID.load(); }
  // Keeps the number and stores it in the state store.
  void SetPatchID(uint32_t Value) override;

  // Posts a UI event; the event takes AValue.
  void SignalUI(const std::string& EventName, TUIEventType AnEventType,
                std::unique_ptr<TValue> AValue = nullptr) override;

  std::unique_ptr<TNetworkComponent> CreateConnection(TNetworkMode Mode);
  std::unique_ptr<TNetworkComponent> CreateConnection(const std::string& URL) override;

  void NoteArchiveChanged(const std::string& Path) override;
  // The archives noted so far, in byte order of their paths.
  std::vector<std::string> ChangedArchives();

  // Closes the program through the owner's main thread.
  void ShutDown();

  TWorkerContext& Context() { return fContext; }
  // The client this run updates, for the steps that need no more of it.
  TRunTarget Target() const;
  // A fetcher for this run's files, from the bases and with the checksums
  // the remote configuration gave.
  std::unique_ptr<TFetcher> NewFetcher();
  // The number (1 based) of the module running now, 0 before the first.
  uint8_t ModuleID() const { return fModuleID.load(); }

  // Set by the patch-list module; the worker owns it.
  std::unique_ptr<TPatchList> PatchList;

 private:
  void Execute();
  // The connection, made to give up once a stop is requested.
  std::unique_ptr<TNetworkComponent> Watched(std::unique_ptr<TNetworkComponent> Connection);

  TWorkerContext& fContext;
  std::function<void()> fShutDown;
  std::function<void()> fOnFinished;
  std::vector<TModuleFactory> fModules;
  std::atomic<uint8_t> fModuleID{0};
  std::atomic<bool> fStopRequested{false};
  std::atomic<bool> fRepair{false};
  // From Start until the run's last event has been posted.
  std::atomic<bool> fRunning{false};
  std::unique_ptr<TModule> fModule;
  std::mutex fLock;
  std::string fStatus;                     // guarded by fLock
  std::string fLastStatus;                 // guarded by fLock
  std::set<std::string> fChangedArchives;  // guarded by fLock
  std::atomic<uint32_t> fPatchID{0};
  std::thread fThread;
};

// The status text of a run that ended on an error no module expected.
std::string UnexpectedErrorText(const std::string& What);
// The status text when no download client supports `URL`.
std::string UnsupportedAddressText(const std::string& URL);

}  // namespace vask
