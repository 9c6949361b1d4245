// The entry routine shared by the window and the console front end: it sets
// the process-wide paths, restarts with more rights when needed, loads the
// configuration archive and config.ini, creates the root object, and then
// serves one of the self-update hand-over modes or hands the root object to
// the front end's normal run.
//
// Ownership: RunStartup owns the archive, config.ini and the root object and
// frees them before it returns; the front end only borrows them during
// RunNormal. Runs on the main thread; it changes the process's current
// folder to the client folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/remote_options.h"
#include "events/main_thread.h"
#include "script/script_bindings.h"
#include "startup/main_object.h"
#include "ui/ui_events.h"

namespace vask {

inline constexpr const char* kStartupCaption = "Vask Patcher";
inline constexpr const char* kNoConfigurationText =
    "Vask Patcher cannot launch without configuration data.";
inline constexpr const char* kParsingErrorText = "Config parsing error around line ";
inline constexpr const char* kElevationFailedText = "Failed to elevate patcher process.";
// Followed by the refused argument of "@qldcqt".
inline constexpr const char* kNotACopyOverNameText =
    "Vask Patcher replaces only a file beside it, not ";

// What the window and the console do differently.
class TStartupFrontEnd {
 public:
  virtual ~TStartupFrontEnd() = default;
  // A message box captioned kStartupCaption with an OK button; `IsError`
  // asks for the error icon. Start-up ends after it.
  virtual void ShowMessage(const std::string& Text, bool IsError) = 0;
  // The hand-off the event thread uses to reach the main thread; it must
  // outlive RunStartup.
  virtual MainThreadInvoker& Invoker() = 0;
  // Where the scripts' alerts are shown; standard error unless overridden.
  virtual TScriptDialogs& Dialogs() { return fConsoleDialogs; }
  // What the window's buttons do; none without a window.
  virtual TUIActions* Actions() { return nullptr; }
  // The normal run: starts the update worker and loops until the program is
  // to end. Returns the process's exit code.
  virtual int RunNormal(TMainObject& Main, TConfStream& Archive) = 0;

 private:
  TConsoleDialogs fConsoleDialogs;
};

struct TStartupParams {
  // The running executable, absolute, in program form.
  std::string ExePath;
  // The client folder; empty means the executable's folder.
  std::string ClientFolder;
  // The arguments after the program name, in program form: the first one
  // selects the mode ("@vask_dbg", "@qldcqt" FILE, "@ucu").
  std::vector<std::string> Args;
  // The same arguments as the operating system gave them, for a restart
  // with more rights.
  std::vector<std::string> NativeArgs;
  // An archive file to use instead of the built-in one or the ".conf" file.
  std::optional<std::string> ConfigArchive;
  // Which build the executable is, for the self-update; main() says.
  TPatcherBuild Build = CompiledPatcherBuild(true);
  // The pause after a failed attempt of a hand-over mode.
  std::chrono::milliseconds RetryPause{1000};
};

// Exit code of a start-up that ended with a message.
inline constexpr int kStartupFailed = 1;

// Runs the start-up and returns the exit code: the front end's for a normal
// run, 0 after a hand-over mode, the elevated run's after a restart with
// more rights, kStartupFailed after a message.
int RunStartup(const TStartupParams& Params, TStartupFrontEnd& FrontEnd);

// The ".conf" file beside an executable: its extension replaced, or ".conf"
// appended to a name without one.
std::string ConfigArchivePath(const std::string& exe_path);

}  // namespace vask
