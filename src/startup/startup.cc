#include "startup/startup.h"

#include <memory>
#include <optional>

#include "pipeline/hand_over.h"
#include "platform/elevation.h"
#include "platform/embedded_archive.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "startup/app_paths.h"

namespace vask {

namespace {

constexpr int kHandOverAttempts = 11;

// Everything start-up creates, declared so that destruction frees it in
// order: config.ini, the root object, the archive, then the stream the
// archive was read from (built-in or named on the command line). The root
// object goes before the archive: its script engine reads scripts from the
// archive up to its very end (finalizers may still require one).
struct StartupObjects {
  std::unique_ptr<Stream> embedded;
  std::unique_ptr<TConfStream> archive;
  std::unique_ptr<TMainObject> main;
  std::unique_ptr<MemoryStream> config;
};

// Second step of the self-update: this program (the new build, started as
// tmp.exe) copies itself over `name`, then starts that copy to clean up.
void CopyOverAndRestart(const std::string& name, std::chrono::milliseconds pause) {
  const std::string target = AppPath() + name;
  // The old build's owner stays: an elevated run must not hand the patcher
  // that pkexec runs as root to the player.
  const std::optional<TFileOwner> owner = FileOwner(target);
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    DeleteFile(target);  // a failure shows in the copy
    if (CopyFile(AppExePath(), target, true).ok()) {
      if (owner) SetFileOwner(target, *owner);
      break;
    }
    SleepMs(static_cast<unsigned>(pause.count()));
  }
  // Also after failing: the old build then still runs and can try again.
  LaunchProcess(CleanUpCommand(target), false);
}

// Last step of the self-update: the renewed program removes tmp.exe.
void RemoveNewPatcher(std::chrono::milliseconds pause) {
  const std::string path = AppPath() + kNewPatcherName;
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    // A missing file is as good as deleted; waiting could not change that.
    if (DeleteFile(path) || !FileExists(path)) break;
    SleepMs(static_cast<unsigned>(pause.count()));
  }
}

void LoadArchive(const TStartupParams& params, StartupObjects& objects) {
  objects.archive = std::make_unique<TConfStream>();
  // A failed load leaves the archive empty: members then come from loose
  // files, so the outcome is not looked at.
  if (params.ConfigArchive) {
    // Only read: an archive named on the command line may be the operator's
    // master copy, shared by several test runs at once.
    auto file = FileStream::OpenRead(*params.ConfigArchive);
    if (!file) return;
    objects.embedded = std::move(file).value();
    objects.archive->Load(*objects.embedded);
    return;
  }
  objects.embedded = OpenEmbeddedArchive(AppExePath());
  if (objects.embedded) {
    objects.archive->Load(*objects.embedded);
  } else {
    objects.archive->Load(ConfigArchivePath(AppExePath()));
  }
}

int Run(const TStartupParams& params, TStartupFrontEnd& front_end, StartupObjects& objects) {
  // Before anything is created or started: an elevated run acts for the
  // player who asked for it.
  InitActingPlayer();
  SeedRandomFromClock();
  SetAppPaths(params.ExePath, params.ClientFolder);
  // The client folder is the current folder from here on: the worker's
  // download names and the probe below are relative to it, wherever the
  // player started the program from.
  if (!SetCurrentDir(AppPath())) {
    front_end.ShowMessage("Vask Patcher cannot open its client folder " + AppPath() + ".", true);
    return kStartupFailed;
  }

  if (NeedsElevation()) {
    int exit_code = 0;
    if (RelaunchElevated(AppExePath(), params.NativeArgs, exit_code)) return exit_code;
    front_end.ShowMessage(kElevationFailedText, true);
    return kStartupFailed;
  }

  LoadArchive(params, objects);
  const std::string mode = params.Args.empty() ? std::string() : params.Args[0];
  if (mode == "@vask_dbg") objects.archive->DebugPath = AppPath() + "Tools/";

  objects.config = std::make_unique<MemoryStream>();
  if (!objects.archive->Get("config.ini", *objects.config)) {
    // A damaged member says what is wrong with it; a missing one the usual.
    const bool damaged = objects.archive->Contains("config.ini");
    front_end.ShowMessage(
        damaged ? "config.ini: " + objects.archive->LastError() : std::string(kNoConfigurationText),
        damaged);
    return kStartupFailed;
  }

  objects.main =
      std::make_unique<TMainObject>(*objects.archive, front_end.Invoker(), UserDefaultLangID(),
                                    params.Build, &front_end.Dialogs(), front_end.Actions());
  try {
    objects.main->Script->LoadScript("main.js");
  } catch (const TScriptError& error) {
    front_end.ShowMessage(error.what(), true);
    return kStartupFailed;
  }
  if (!objects.main->InitConfig(*objects.config)) {
    front_end.ShowMessage(kParsingErrorText + std::to_string(objects.main->ConfigParser->Row() + 1),
                          false);
    return kStartupFailed;
  }

  if (mode == kCopyOverSwitch && params.Args.size() > 1 && !params.Args[1].empty()) {
    if (!IsCopyOverName(params.Args[1])) {
      front_end.ShowMessage(kNotACopyOverNameText + params.Args[1], true);
      return kStartupFailed;
    }
    CopyOverAndRestart(params.Args[1], params.RetryPause);
    return 0;
  }
  if (mode == kCleanUpSwitch) {
    RemoveNewPatcher(params.RetryPause);
    return 0;
  }
  return front_end.RunNormal(*objects.main, *objects.archive);
}

}  // namespace

int RunStartup(const TStartupParams& Params, TStartupFrontEnd& FrontEnd) {
  StartupObjects objects;
  const int exit_code = Run(Params, FrontEnd, objects);
  objects.config.reset();
  objects.main.reset();
  objects.archive.reset();
  objects.embedded.reset();
  return exit_code;
}

std::string ConfigArchivePath(const std::string& exe_path) {
  const size_t name_start = exe_path.find_last_of("/\\") + 1;  // 0 without a folder
  const size_t dot = exe_path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return exe_path + ".conf";
  return exe_path.substr(0, dot) + ".conf";
}

}  // namespace vask
