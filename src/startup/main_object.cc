#include "startup/main_object.h"

#include "platform/fs.h"
#include "startup/app_paths.h"
#include "state/database.h"

namespace vask {

TMainObject::TMainObject(TConfStream& archive, MainThreadInvoker& invoker, uint16_t lang_id,
                         TPatcherBuild build, TScriptDialogs* dialogs, TUIActions* actions)
    : fInvoker(invoker), fBuild(build), fActions(actions) {
  ConfigParser = std::make_unique<TModularEngine>();
  GUIEventManager = std::make_unique<TUIEventManager>();
  Language = std::make_unique<TLanguage>(archive, lang_id);
  Script = std::make_unique<TScriptEngine>(archive, dialogs ? *dialogs : fConsoleDialogs);
  // Every UI event also reaches the script's OnEvent.
  GUIEventManager->SetScriptHook([this](const std::string& name) { Script->OnEvent(name); });
  EventList = std::make_unique<TThreadQueueList>();
  EventThread = std::make_unique<TEventThread>(*EventList, fInvoker);
  EventThread->Start();
}

TMainObject::~TMainObject() {
  // The event thread goes first: stopping it releases a worker waiting for
  // the main thread, so that the worker can then be waited for.
  EventThread.reset();
  // The front end is done: a run still going ends early, finishing only
  // the patches it has downloaded.
  if (fWorker) fWorker->RequestStop();
  fWorker.reset();
  fWorkerContext.reset();
  EventList.reset();
  LocalOptions.reset();
  Database.reset();
  GUIEvents.reset();
  GUIEventManager.reset();
  Language.reset();
  ConfigParser.reset();
  Script.reset();
  RemoteConfig.reset();
}

bool TMainObject::InitConfig(Stream& Data) {
  if (!ConfigParser->LoadFromStream(Data)) return false;
  LocalOptions = std::make_unique<TEmbedOptions>(*ConfigParser, AppPath());

  const std::string status_file = AppPath() + LocalOptions->Main.StatusFile();
  uint32_t imported = 0;
  const bool was_imported = ImportOldStatusFile(status_file, imported);
  // Gone before the store is created on the same name.
  if (was_imported) DeleteFile(status_file);
  EnsureFileFolder(status_file);
  Database = std::make_unique<TDatabase>(status_file);

  fWorkerContext = std::make_unique<TWorkerContext>(
      TWorkerContext{*LocalOptions, *Language, *Database, *EventList, *GUIEventManager,
                     RemoteConfig, AppPath(), AppExePath(), fBuild});
  fWorker = std::make_unique<TMainWorker>(
      *fWorkerContext, [this] { fInvoker.Invoke([this] { HandOverShutdown(); }); });
  if (was_imported) fWorker->SetPatchID(imported);
  if (fActions != nullptr) {
    GUIEvents = std::make_unique<TUIEvents>(*GUIEventManager, *EventList, *LocalOptions, *fActions,
                                            AppPath());
    // Ignored while a run is under way: the player waits for it to end.
    GUIEvents->SetRepairHandler([this] { fWorker->StartRepair(); });
  }
  return true;
}

TWindowContext TMainObject::WindowContext() {
  return TWindowContext{*ConfigParser,   *LocalOptions, *Script,  *GUIEventManager,
                        GUIEvents.get(), fWorker.get(), AppPath()};
}

void TMainObject::Shutdown() {
  if (fShutdownHandler) fShutdownHandler();
}

void TMainObject::HandOverShutdown() {
  // A window that stayed open would keep the old build running while the
  // new one tries to replace it.
  if (GUIEvents) GUIEvents->ReleaseLock();
  Shutdown();
}

}  // namespace vask
