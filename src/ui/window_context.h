// What a window shows and drives, whatever toolkit draws it: the parsed
// configuration, the script engine it is published to, the UI event
// registry, the control wiring and the update worker it starts.
//
// Ownership: everything is borrowed from the root object, which outlives
// the window. Main thread only.
#pragma once

#include <string>

#include "config/embed_options.h"
#include "config/modular_engine.h"
#include "events/event_dispatch.h"
#include "pipeline/main_worker.h"
#include "script/script_bindings.h"
#include "script/script_host.h"
#include "ui/ui_events.h"

namespace vask {

struct TWindowContext {
  TModularEngine& ConfigParser;
  const TEmbedOptions& Options;
  TScriptEngine& Script;
  TUIEventManager& EventManager;
  // The control wiring; null when the buttons have nothing to do.
  TUIEvents* GUIEvents;
  // Started when the window is first shown; null when there is none.
  TMainWorker* Worker;
  // With a trailing separator.
  std::string ClientFolder;
};

}  // namespace vask
