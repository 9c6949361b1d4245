// The root object: it owns every long-lived service of the patcher (the
// configuration parser and the option records, the language table, the UI
// event registry, the event queue and its thread, the state store, the
// remote configuration and the update worker). The front end creates it
// once the configuration archive is loaded and frees it after its own loop
// has ended.
//
// Threads: created, initialised and destroyed on the main thread. The
// worker and the event thread read the services without locks: they are
// set up before either does any work and freed only after both stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "config/conf_stream.h"
#include "config/embed_options.h"
#include "config/language.h"
#include "config/modular_engine.h"
#include "config/remote_options.h"
#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "pipeline/main_worker.h"
#include "platform/stream.h"
#include "script/script_bindings.h"
#include "script/script_host.h"
#include "state/database.h"
#include "ui/ui_events.h"
#include "ui/window_context.h"

namespace vask {

class TMainObject {
 public:
  // Loads the language texts from `archive`, creates the script engine on
  // it (scripts are read from the archive whenever they run, so it must
  // outlive this object) and starts the event thread, which hands UI events
  // to the main thread through `invoker`. `dialogs` shows the scripts'
  // alerts; without one they go to standard error. `actions` are what the
  // window's buttons do; without them (no window) no control is wired and
  // GUIEvents stays empty. All of them must outlive this object. `build` is
  // the running executable's build, whose published keys the self-update
  // reads.
  TMainObject(TConfStream& archive, MainThreadInvoker& invoker, uint16_t lang_id,
              TPatcherBuild build, TScriptDialogs* dialogs = nullptr,
              TUIActions* actions = nullptr);
  TMainObject(const TMainObject&) = delete;
  TMainObject& operator=(const TMainObject&) = delete;
  // Stops the event thread, waits for a started worker and frees the
  // services in a fixed order.
  ~TMainObject();

  // Parses config.ini from `Data` and creates what depends on it: the option
  // records, the state store (taking over an earlier-format status file),
  // the update worker, which is not started, and the control wiring. False only when parsing failed
  // (ConfigParser->Row() + 1 is then the line); nothing else is created
  // then. Call once.
  bool InitConfig(Stream& Data);

  // Closes the front end: runs the handler the front end set.
  void Shutdown();
  void SetShutdownHandler(std::function<void()> Handler) { fShutdownHandler = std::move(Handler); }

  // The update worker, or nullptr before InitConfig succeeded.
  TMainWorker* Worker() { return fWorker.get(); }
  // What a window shows and drives; only after InitConfig succeeded.
  TWindowContext WindowContext();

  // Set by the remote configuration module once the remote file is read.
  std::unique_ptr<TRemoteOptions> RemoteConfig;
  std::unique_ptr<TDatabase> Database;
  std::unique_ptr<TUIEventManager> GUIEventManager;
  // Set by InitConfig when the front end has a window.
  std::unique_ptr<TUIEvents> GUIEvents;
  std::unique_ptr<TModularEngine> ConfigParser;
  std::unique_ptr<TEmbedOptions> LocalOptions;
  std::unique_ptr<TEventThread> EventThread;
  std::unique_ptr<TThreadQueueList> EventList;
  std::unique_ptr<TLanguage> Language;
  // The script engine with its natives (alert, require, mainWindow).
  std::unique_ptr<TScriptEngine> Script;

 private:
  // The worker's close once it has started a new build: the extraction that
  // locked the UI is over, but its "UnlockUI" may still wait in the queue
  // behind this call, so the lock is let go first. Main thread.
  void HandOverShutdown();

  MainThreadInvoker& fInvoker;
  const TPatcherBuild fBuild;
  TUIActions* fActions;
  std::function<void()> fShutdownHandler;
  TConsoleDialogs fConsoleDialogs;
  std::unique_ptr<TWorkerContext> fWorkerContext;
  std::unique_ptr<TMainWorker> fWorker;
};

}  // namespace vask
