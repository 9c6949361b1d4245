// vaskpatcher-cli: the patcher without a window. It runs the same start-up
// and update pipeline as the window, prints every status text on its own
// line, draws a progress bar when stderr is a terminal, and exits 0 after
// "complete", 1 after "failed" or a start-up message, 2 on a usage error
// and 3 when it handed over to a new patcher build.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "startup/main_object.h"
#include "startup/startup.h"

namespace vask {

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitHandedOver = 3;
constexpr const char* kUsage =
    "usage: vaskpatcher-cli [--config ARCHIVE] [--client-dir DIR] [--repair] [--quiet] "
    "[@vask_dbg | @qldcqt FILE | @ucu]";
constexpr int kBarWidth = 40;

// Queued by the worker after its last event: once the main thread runs it,
// every event of the run has been shown.
class TEndOfRun final : public TQueueEvent {
 public:
  explicit TEndOfRun(bool& ended) : fEnded(ended) { fThreadSafe = false; }
  void Execute() override { fEnded = true; }

 private:
  bool& fEnded;
};

// What scripts see as "mainWindow" without a window: the configured title
// and a size, kept so that a skin's scripts run unchanged in a terminal.
class TConsoleWindow final : public TScriptWindow {
 public:
  std::string Title() const override { return fTitle; }
  void SetTitle(const std::string& title) override { fTitle = title; }
  int Width() const override { return fWidth; }
  void SetWidth(int width) override { fWidth = width; }
  int Height() const override { return fHeight; }
  void SetHeight(int height) override { fHeight = height; }

 private:
  std::string fTitle;
  int fWidth = 0;
  int fHeight = 0;
};

class TConsoleFrontEnd final : public TStartupFrontEnd {
 public:
  TConsoleFrontEnd(bool quiet, bool show_bar, bool repair)
      : fQuiet(quiet), fShowBar(show_bar && !quiet), fRepair(repair) {}

  void ShowMessage(const std::string& Text, bool) override {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(Text).c_str());
  }

  MainThreadInvoker& Invoker() override { return fInvoker; }

  int RunNormal(TMainObject& Main, TConfStream&) override {
    fWindow.SetTitle(AnsiToUtf8(Main.LocalOptions->Misc.Title()));
    TScriptForm& form = Main.Script->ScriptMainForm();
    form.Publish(fWindow);
    const int exit_code = Update(Main);
    form.Withdraw();
    return exit_code;
  }

 private:
  int Update(TMainObject& Main) {
    TUIEventManager& events = *Main.GUIEventManager;
    events.RegisterEvent(
        "status", [this](TUIEventType, PTValue AValue, void*) { ShowStatus(AValue); }, nullptr);
    events.RegisterEvent(
        "progress",
        [this](TUIEventType AnEventType, PTValue AValue, void*) {
          ShowProgress(AnEventType, AValue);
        },
        nullptr);
    events.RegisterEvent(
        "complete", [this](TUIEventType, PTValue, void*) { fOutcome = kExitComplete; }, nullptr);
    events.RegisterEvent(
        "failed", [this](TUIEventType, PTValue, void*) { fOutcome = kExitFailed; }, nullptr);
    // The worker calls this through the main thread once a new build has
    // been started to replace this one.
    Main.SetShutdownHandler([this] { fHandedOver = true; });

    TMainWorker& worker = *Main.Worker();
    TThreadQueueList& queue = *Main.EventList;
    bool ended = false;
    worker.SetOnFinished([&queue, &ended] { queue.Push(std::make_unique<TEndOfRun>(ended)); });
    if (fRepair) worker.RequestRepair();
    worker.Start();
    while (!ended) fInvoker.RunPending(std::chrono::milliseconds(100));
    worker.WaitFor();
    EraseBar();
    if (fHandedOver) return kExitHandedOver;
    return fOutcome.value_or(kExitFailed);
  }

  void ShowStatus(PTValue value) {
    if (fQuiet) return;
    const bool had_bar = fBarShown;
    EraseBar();
    const std::string text = value != nullptr ? AnsiToUtf8(value->GetAsString()) : std::string();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    if (had_bar) DrawBar();
  }

  void ShowProgress(TUIEventType type, PTValue value) {
    if (!fShowBar || value == nullptr) return;
    if (type == ueMax) {
      fMax = value->GetAsInteger();
    } else if (type == uePart) {
      fPart = value->GetAsInteger();
    } else {
      return;
    }
    DrawBar();
  }

  void DrawBar() {
    if (!fShowBar || fMax <= 0) return;
    const int64_t part = std::min<int64_t>(std::max<int64_t>(fPart, 0), fMax);
    const int filled = static_cast<int>(part * kBarWidth / fMax);
    const int percent = static_cast<int>(part * 100 / fMax);
    std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " +
                      std::to_string(percent) + "%";
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
    fBarShown = true;
  }

  void EraseBar() {
    if (!fBarShown) return;
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    std::fflush(stderr);
    fBarShown = false;
  }

  const bool fQuiet;
  const bool fShowBar;
  const bool fRepair;
  LoopInvoker fInvoker;  // made on the main thread, like the front end
  TConsoleWindow fWindow;
  std::optional<int> fOutcome;
  bool fHandedOver = false;
  bool fBarShown = false;
  int64_t fMax = 0;
  int64_t fPart = 0;
};

int UsageError() {
  std::fprintf(stderr, "%s\n", kUsage);
  return kExitUsage;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vaskpatcher-cli: %s\n", message.c_str());
  return kExitFailed;
}

// A path from the command line in program form, made absolute against the
// folder the program was started in (start-up changes the current folder,
// and an elevated restart starts elsewhere).
std::string AbsolutePath(const std::string& native) { return FullPath(FromNativePath(native)); }

}  // namespace

}  // namespace vask

int main(int argc, char** argv) {
  using namespace vask;
  // Status lines end in "\n" on every system, as the progress bar does.
  SetBinaryStandardOutput();
  const std::vector<std::string> words = NativeArguments(argc, argv);
  TStartupParams params;
  bool quiet = false;
  bool repair = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--config" || word == "--client-dir") {
      if (i + 1 >= words.size() || words[i + 1].empty()) return UsageError();
      const std::string value = AbsolutePath(words[++i]);
      if (word == "--config") {
        params.ConfigArchive = value;
      } else {
        params.ClientFolder = value;
      }
    } else if (word == "--quiet") {
      quiet = true;
    } else if (word == "--repair") {
      repair = true;
    } else if (word == "--help" || word == "-h") {
      std::printf("%s\n", kUsage);
      return kExitComplete;
    } else if (word.size() > 1 && word[0] == '-' && params.Args.empty()) {
      return UsageError();
    } else {
      params.Args.push_back(Utf8ToAnsi(word));
    }
  }
  if (params.ConfigArchive && !FileExists(*params.ConfigArchive)) {
    return Fail(*params.ConfigArchive + ": no such file");
  }
  if (!params.ClientFolder.empty() && !DirectoryExists(params.ClientFolder)) {
    return Fail(params.ClientFolder + ": no such folder");
  }
  params.Build = CompiledPatcherBuild(false);
  params.ExePath = ExecutablePath();
  if (params.ExePath.empty()) return Fail("cannot find the running executable");
  // An elevated restart gets the options with the paths already absolute.
  if (params.ConfigArchive) {
    params.NativeArgs.insert(params.NativeArgs.end(),
                             {"--config", ToNativePath(*params.ConfigArchive)});
  }
  if (!params.ClientFolder.empty()) {
    params.NativeArgs.insert(params.NativeArgs.end(),
                             {"--client-dir", ToNativePath(params.ClientFolder)});
  }
  if (quiet) params.NativeArgs.push_back("--quiet");
  if (repair) params.NativeArgs.push_back("--repair");
  for (const std::string& arg : params.Args) params.NativeArgs.push_back(AnsiToUtf8(arg));

  TConsoleFrontEnd front_end(quiet, StandardErrorIsTerminal(), repair);
  return RunStartup(params, front_end);
}
