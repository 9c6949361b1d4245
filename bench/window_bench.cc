// The window with the demo skin (demo/skin):
//
//  - first paint: from the start of a fresh process to the first paint
//    event the window receives, so that loading the program and its
//    libraries counts. The process reads its own start from field 22 of
//    /proc/self/stat (clock ticks since boot) and compares it with
//    CLOCK_BOOTTIME; the parent also times from just before it spawned the
//    child. Once with the skin as it is, whose notice box is a browser view,
//    and once with the NoticeBox section taken out, to show the browser's
//    share.
//  - delivery: a plain thread posts "progress" events (and "status" every
//    100th) with the window built and shown; they go the patcher's way,
//    queue, event thread, Qt invoker, main thread, to the skin's progress
//    bar, status label and taskbar progress. Timed until a marker posted
//    after the last one has run on the main thread. Again with and
//    without the notice box: a browser view changes how the window is
//    drawn.
//
// Every measurement runs in a child process of its own (this program with
// --child), one after the other; one untimed first-paint child of each
// skin goes first so that the libraries are in the page cache. The
// configuration archives are built once, by the parent, as "vaskpack conf
// build" would. The root address is a file:// folder that does not exist,
// so the update worker fails at once and the notice box loads nothing.
//
// Drawn offscreen unless there is a display or QT_QPA_PLATFORM says
// otherwise; run under xvfb-run for an X server. The taskbar progress goes
// to the session bus only when there is one (dbus-run-session makes one).
//
//   window_bench [--runs N] [--events M] [--delivery-runs R]
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "events/event_dispatch.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/stream.h"
#include "startup/app_paths.h"
#include "startup/main_object.h"
#include "ui/qt/controls.h"
#include "ui/qt/launcher_entry.h"
#include "ui/qt/qt_invoker.h"
#include "ui/qt/vask_form.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {
namespace {

constexpr const char* kResultTag = "window_bench-result";
constexpr const char* kNoticeSection = "[NoticeBox:";
// Long enough for a loaded machine; a child that takes longer is stuck.
constexpr auto kPatience = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

// When main() was entered: what came before it is loading the program.
int64_t gMainNs = 0;
// The parent's temporary folder while it exists: exit() skips destructors.
std::string gTempRoot;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "window_bench: %s\n", what.c_str());
  if (!gTempRoot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gTempRoot, ignored);
  }
  std::exit(1);
}

int64_t BootTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Field 22 of /proc/self/stat: when this process was made, in clock ticks
// since boot (the clock CLOCK_BOOTTIME counts).
int64_t ProcessStartTicks() {
  std::ifstream file("/proc/self/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // The command name (field 2) may hold blanks and parentheses: count from
  // its closing parenthesis, which is followed by field 3.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) Die("cannot read /proc/self/stat");
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  if (!fields) Die("/proc/self/stat is shorter than expected");
  return std::stoll(field);
}

// ------------------------------------------------------------ the archives

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The skin's files in name order, named relative to the skin folder with
// "/" between folders, as "vaskpack conf build" adds them.
void AddTree(ConfArchiveWriter& writer, const std::string& skin, const std::string& relative,
             const std::string& config) {
  const std::string folder = relative.empty() ? skin : skin + "/" + relative;
  auto entries = ListDirectory(folder);
  if (!entries) Die(folder + ": " + entries.message());
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : *entries) {
    const std::string name = Join(relative, entry.name);
    if (entry.is_directory) {
      AddTree(writer, skin, name, config);
      continue;
    }
    if (name == "config.ini") {
      writer.Add(name, config);
      continue;
    }
    auto bytes = ReadWholeFile(skin + "/" + name);
    if (!bytes) Die(name + ": " + bytes.message());
    writer.Add(name, std::move(bytes).value());
  }
}

// The skin's config.ini pointed at `RootURL`, without its notice boxes
// unless `NoticeBoxes`.
std::string SkinConfig(const std::string& Original, const std::string& RootURL, bool NoticeBoxes) {
  std::istringstream in(Original);
  std::string out;
  std::string line;
  bool skipping = false;
  bool rooted = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      skipping = !NoticeBoxes && line.rfind(kNoticeSection, 0) == 0;
    }
    if (skipping) continue;
    if (line.rfind("RootURL", 0) == 0) {
      line = "RootURL = '" + RootURL + "'";
      rooted = true;
    }
    out += line + "\n";
  }
  if (!rooted) Die("the demo skin's config.ini has no RootURL line");
  return out;
}

void WriteArchive(const std::string& path, const std::string& config) {
  ConfArchiveWriter writer;
  AddTree(writer, std::string(VASK_SOURCE_DIR) + "/demo/skin", "", config);
  MemoryStream bytes;
  if (Status status = writer.WriteTo(bytes); !status) Die(path + ": " + status.message());
  if (Status status = WriteWholeFile(path, bytes.data()); !status) Die(status.message());
}

// ------------------------------------------------------- inside a child

// The buttons are never pressed here.
class TNoActions final : public TUIActions {
 public:
  void Open(const std::string&, bool) override {}
  void StartClient(const std::string&, const std::string&) override {}
  void ShowMessage(const std::string&) override {}
  void Minimize() override {}
  void Shutdown() override {}
  bool Navigate(const std::string&, const std::string&) override { return false; }
};

// Runs on the main thread once every event posted before it has.
class TMarker final : public TQueueEvent {
 public:
  explicit TMarker(std::function<void()> Reached) : fReached(std::move(Reached)) {
    fThreadSafe = false;
  }
  void Execute() override { fReached(); }

 private:
  std::function<void()> fReached;
};

// Counts the window's paint events and notes when the first one came.
class TPaintWatch final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (Paints == 0) FirstPaintNs = BootTimeNs();
      ++Paints;
    }
    return QObject::eventFilter(watched, event);
  }

  int64_t FirstPaintNs = 0;
  long Paints = 0;
};

// The patcher as the window's start-up builds it: the archive from its
// file, the root object with main.js and config.ini, the application
// object, the window. Torn down in the front end's order.
class TPatcher {
 public:
  TPatcher(int& argc, char** argv, const std::string& Archive, const std::string& Client) {
    SetAppExePath(Client + "/patcher");
    if (!SetCurrentDir(AppPath())) Die("cannot enter " + Client);
    fArchive.Load(Archive);
    MemoryStream config;
    if (!fArchive.Get("config.ini", config)) Die(Archive + ": no config.ini");
    Main = std::make_unique<TMainObject>(fArchive, fInvoker, UserDefaultLangID(),
                                         TPatcherBuild::kLinuxWindow, nullptr, &fActions);
    Main->Script->LoadScript("main.js");
    if (!Main->InitConfig(config)) Die("config.ini does not parse");
    RootObjectNs = BootTimeNs();
    // The browser views share the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    fApplication = std::make_unique<QApplication>(argc, argv);
    ApplicationNs = BootTimeNs();
    Form = std::make_unique<TVaskForm>(Main->WindowContext(), fArchive,
                                       std::make_unique<TLauncherEntrySink>());
    if (Form->BackgroundFailed()) Die("the background did not load");
    WindowNs = BootTimeNs();
  }
  ~TPatcher() {
    fInvoker.Cancel();
    Form.reset();
    Main.reset();
    fApplication.reset();
  }
  TPatcher(const TPatcher&) = delete;
  TPatcher& operator=(const TPatcher&) = delete;

  int NoticeBoxes() const {
    return Form->InterfaceManager() && Form->InterfaceManager()->Find("NEWS") ? 1 : 0;
  }
  // Runs the event loop until `Done` holds.
  void LoopUntil(const std::function<bool()>& Done) {
    // Wakes the loop now and then, so that a stuck child gives up.
    QTimer tick;
    tick.start(50);
    const auto end = Clock::now() + kPatience;
    while (!Done()) {
      if (Clock::now() > end) Die("the window did not get there in time");
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  // Every event posted so far has been handled when this returns.
  void Drain() {
    bool reached = false;
    Main->EventList->Push(std::make_unique<TMarker>([&reached] { reached = true; }));
    LoopUntil([&reached] { return reached; });
  }

  std::unique_ptr<TMainObject> Main;
  std::unique_ptr<TVaskForm> Form;
  // When each step of the building was done.
  int64_t RootObjectNs = 0;
  int64_t ApplicationNs = 0;
  int64_t WindowNs = 0;

 private:
  TQtInvoker fInvoker;
  TNoActions fActions;
  TConfStream fArchive;
  std::unique_ptr<QApplication> fApplication;
};

int FirstPaintChild(int& argc, char** argv, const std::string& Archive, const std::string& Client) {
  TPatcher patcher(argc, argv, Archive, Client);
  TPaintWatch watch;
  patcher.Form->installEventFilter(&watch);
  patcher.Form->show();  // starts the worker, as in the patcher
  patcher.LoopUntil([&watch] { return watch.Paints > 0; });
  patcher.Form->removeEventFilter(&watch);
  std::printf(
      "%s main_ns=%lld root_object_ns=%lld application_ns=%lld window_ns=%lld "
      "paint_ns=%lld start_ticks=%lld ticks_per_second=%ld notice_boxes=%d platform=%s\n",
      kResultTag, static_cast<long long>(gMainNs), static_cast<long long>(patcher.RootObjectNs),
      static_cast<long long>(patcher.ApplicationNs), static_cast<long long>(patcher.WindowNs),
      static_cast<long long>(watch.FirstPaintNs), static_cast<long long>(ProcessStartTicks()),
      sysconf(_SC_CLK_TCK), patcher.NoticeBoxes(),
      QGuiApplication::platformName().toStdString().c_str());
  std::fflush(stdout);
  return 0;
}

int DeliveryChild(int& argc, char** argv, const std::string& Archive, const std::string& Client,
                  int Events) {
  TPatcher patcher(argc, argv, Archive, Client);
  TMainObject& root_object = *patcher.Main;
  // As the worker posts; safe from any thread.
  auto post = [&root_object](const char* name, TUIEventType type, std::unique_ptr<TValue> value) {
    PostUIEvent(*root_object.EventList, *root_object.GUIEventManager, name, type, std::move(value));
  };
  TPaintWatch watch;
  patcher.Form->installEventFilter(&watch);
  // The worker's own events (it fails at once) must be over before the
  // clock starts.
  std::atomic<bool> worker_done{false};
  root_object.Worker()->SetOnFinished([&worker_done] {
    worker_done = true;
    // Wakes the main thread's loop to look.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  patcher.Form->show();
  patcher.LoopUntil([&] { return watch.Paints > 0 && worker_done; });
  patcher.Drain();
  // A new run: "failed" hid the bar, as the skin asks for.
  post("progress", ueVisible, FlagPayload(true));
  post("progress", ueMax, IntegerPayload(Events));
  patcher.Drain();

  const long paints_before = watch.Paints;
  int posted = 0;
  bool reached = false;
  Clock::time_point all_posted;
  Clock::time_point end;
  const Clock::time_point start = Clock::now();
  std::thread producer([&] {
    for (int part = 1; part <= Events; ++part) {
      post("progress", uePart, IntegerPayload(part));
      ++posted;
      if (part % 100 == 0) {
        post("status", ueContext, StringPayload("Patching " + std::to_string(part)));
        ++posted;
      }
    }
    all_posted = Clock::now();
    root_object.EventList->Push(std::make_unique<TMarker>([&] {
      end = Clock::now();
      reached = true;
    }));
  });
  patcher.LoopUntil([&reached] { return reached; });
  producer.join();

  auto* bar = dynamic_cast<TVaskProgressbar*>(patcher.Form->InterfaceManager()->Find("BAR"));
  auto* label = dynamic_cast<TVaskLabel*>(patcher.Form->InterfaceManager()->Find("STATUS"));
  const std::string last_status = "Patching " + std::to_string(Events - Events % 100);
  if (bar == nullptr || label == nullptr) Die("the demo skin's bar or label is missing");
  if (bar->PartsComplete() != static_cast<uint32_t>(Events) ||
      (Events >= 100 && label->text().toStdString() != last_status)) {
    Die("the events did not all arrive");
  }
  patcher.Form->removeEventFilter(&watch);
  std::printf(
      "%s events=%d seconds=%.6f posted_seconds=%.6f paints=%ld notice_boxes=%d "
      "platform=%s\n",
      kResultTag, posted, std::chrono::duration<double>(end - start).count(),
      std::chrono::duration<double>(all_posted - start).count(), watch.Paints - paints_before,
      patcher.NoticeBoxes(), QGuiApplication::platformName().toStdString().c_str());
  std::fflush(stdout);
  return 0;
}

// ------------------------------------------------------------ the parent

// Removes the parent's folder and all the children left in it.
class TempRoot {
 public:
  TempRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/window_bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot make a temporary folder");
    fPath = pattern;
    gTempRoot = fPath;
  }
  ~TempRoot() {
    gTempRoot.clear();
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// A client folder of its own for every child: each starts without a state
// store, as a first start does.
std::string FreshClient(const TempRoot& Root) {
  static int made = 0;
  std::string client = Root.Path() + "/client-" + std::to_string(++made);
  if (!CreateDirectories(client)) Die("cannot make " + client);
  return client;
}

struct ChildResult {
  int64_t SpawnNs = 0;
  std::map<std::string, std::string> Fields;

  double Number(const std::string& key) const {
    const auto found = Fields.find(key);
    if (found == Fields.end()) Die("a child did not report " + key);
    return std::stod(found->second);
  }
};

// Runs this program with `Args` and returns its result line.
ChildResult RunChild(const std::string& Self, std::vector<std::string> Args) {
  int out[2];
  if (::pipe(out) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  Args.insert(Args.begin(), Self);
  std::vector<char*> argv;
  argv.reserve(Args.size() + 1);
  for (std::string& word : Args) argv.push_back(word.data());
  argv.push_back(nullptr);
  ChildResult result;
  pid_t pid = -1;
  result.SpawnNs = BootTimeNs();
  if (posix_spawn(&pid, Self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    Die("cannot start " + Self);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a child failed");
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(kResultTag, 0) != 0) continue;
    std::istringstream words(line.substr(std::char_traits<char>::length(kResultTag)));
    for (std::string word; words >> word;) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos)
        result.Fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return result;
  }
  Die("a child gave no result");
}

struct Spread {
  double Min;
  double Median;
  double Max;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

std::string Show(const Spread& spread, const char* unit, int decimals) {
  char text[160];
  std::snprintf(text, sizeof text, "min %.*f %s  median %.*f %s  max %.*f %s", decimals, spread.Min,
                unit, decimals, spread.Median, unit, decimals, spread.Max, unit);
  return text;
}

void FirstPaint(const std::string& Self, const TempRoot& Root, const std::string& Archive,
                const char* Name, int Runs) {
  std::vector<double> from_start;
  std::vector<double> from_spawn;
  // The steps, each from the end of the one before.
  const char* const steps[] = {"main_ns", "root_object_ns", "application_ns", "window_ns",
                               "paint_ns"};
  std::vector<double> step_ms[std::size(steps)];
  std::string platform;
  int notice_boxes = 0;
  for (int run = 0; run <= Runs; ++run) {  // run 0 only warms the page cache
    const std::string client = FreshClient(Root);
    const ChildResult child =
        RunChild(Self, {"--child", "first-paint", "--archive", Archive, "--client", client});
    const double paint_ns = child.Number("paint_ns");
    const double start_ns = child.Number("start_ticks") * 1e9 / child.Number("ticks_per_second");
    platform = child.Fields.at("platform");
    notice_boxes = static_cast<int>(child.Number("notice_boxes"));
    if (run == 0) continue;
    from_start.push_back((paint_ns - start_ns) / 1e6);
    from_spawn.push_back((paint_ns - static_cast<double>(child.SpawnNs)) / 1e6);
    double before = static_cast<double>(child.SpawnNs);
    for (size_t step = 0; step < std::size(steps); ++step) {
      const double at = child.Number(steps[step]);
      step_ms[step].push_back((at - before) / 1e6);
      before = at;
    }
  }
  std::printf("first paint, %s (%d notice box%s, platform %s), %d runs:\n", Name, notice_boxes,
              notice_boxes == 1 ? "" : "es", platform.c_str(), Runs);
  std::printf("  from process start (/proc/self/stat): %s\n",
              Show(SpreadOf(from_start), "ms", 1).c_str());
  std::printf("  from spawn (parent's clock):          %s\n",
              Show(SpreadOf(from_spawn), "ms", 1).c_str());
  const char* const labels[] = {
      "spawn to main() (loading, relocating)",
      "archive, scripts, config, root object",
      "QApplication",
      "the window and its controls",
      "show to first paint",
  };
  for (size_t step = 0; step < std::size(steps); ++step) {
    std::printf("    %-38s median %.1f ms\n", labels[step], SpreadOf(step_ms[step]).Median);
  }
  std::fflush(stdout);
}

void Delivery(const std::string& Self, const TempRoot& Root, const std::string& Archive,
              const char* Name, int Events, int Runs) {
  std::vector<double> rates;
  std::vector<double> micros;
  std::vector<double> posting;
  double events = 0;
  double paints = 0;
  int notice_boxes = 0;
  std::string platform;
  for (int run = 0; run < Runs; ++run) {
    const std::string client = FreshClient(Root);
    const ChildResult child =
        RunChild(Self, {"--child", "delivery", "--archive", Archive, "--client", client, "--events",
                        std::to_string(Events)});
    events = child.Number("events");
    const double seconds = child.Number("seconds");
    rates.push_back(events / seconds);
    micros.push_back(seconds * 1e6 / events);
    posting.push_back(child.Number("posted_seconds") * 1e3);
    paints = child.Number("paints");
    platform = child.Fields.at("platform");
    notice_boxes = static_cast<int>(child.Number("notice_boxes"));
  }
  std::printf(
      "delivery, %s (%d notice box%s, platform %s), %.0f events from a worker thread, "
      "%d runs:\n",
      Name, notice_boxes, notice_boxes == 1 ? "" : "es", platform.c_str(), events, Runs);
  std::printf("  events per second:     %s\n", Show(SpreadOf(rates), "/s", 0).c_str());
  std::printf("  mean time per event:   %s\n", Show(SpreadOf(micros), "us", 2).c_str());
  std::printf("  all posted after:      %s\n", Show(SpreadOf(posting), "ms", 1).c_str());
  std::printf("  paint events of the window, last run: %.0f\n", paints);
  std::fflush(stdout);
}

int Parent(int Runs, int Events, int DeliveryRuns) {
  const std::string self = ExecutablePath();
  if (self.empty()) Die("cannot find this program");
  TempRoot root;
  auto original = ReadWholeFile(std::string(VASK_SOURCE_DIR) + "/demo/skin/config.ini");
  if (!original) Die(original.message());
  // Inside the folder that is removed afterwards, so it surely does not exist.
  const std::string root_url = "file://" + root.Path() + "/no-server/";
  const std::string full = root.Path() + "/demo.conf";
  const std::string plain = root.Path() + "/demo-without-notice-box.conf";
  WriteArchive(full, SkinConfig(*original, root_url, true));
  WriteArchive(plain, SkinConfig(*original, root_url, false));

  std::printf("window_bench: one child process per run\n");
  FirstPaint(self, root, full, "demo skin", Runs);
  FirstPaint(self, root, plain, "demo skin without the notice box", Runs);
  // The page cache is warm by now.
  Delivery(self, root, full, "demo skin", Events, DeliveryRuns);
  Delivery(self, root, plain, "demo skin without the notice box", Events, DeliveryRuns);
  return 0;
}

int PositiveNumber(const char* text) {
  const int value = std::atoi(text);
  if (value <= 0) Die(std::string("not a positive number: ") + text);
  return value;
}

}  // namespace
}  // namespace vask

int main(int argc, char** argv) {
  using namespace vask;
  gMainNs = BootTimeNs();
  // Set before anything reads them, and inherited by the children.
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The browser engine will not render as root inside its sandbox; without
  // this the window would leave the notice box out.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

  int runs = 10;
  int events = 100000;
  int delivery_runs = 3;
  std::string child;
  std::string archive;
  std::string client;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      runs = PositiveNumber(argv[++i]);
    } else if (arg == "--events" && has_value) {
      events = PositiveNumber(argv[++i]);
    } else if (arg == "--delivery-runs" && has_value) {
      delivery_runs = PositiveNumber(argv[++i]);
    } else if (arg == "--child" && has_value) {
      child = argv[++i];
    } else if (arg == "--archive" && has_value) {
      archive = argv[++i];
    } else if (arg == "--client" && has_value) {
      client = argv[++i];
    } else {
      std::fprintf(stderr, "usage: window_bench [--runs N] [--events M] [--delivery-runs R]\n");
      return 2;
    }
  }
  // Qt may take its own options out of argv; it only sees the program name.
  int qt_argc = 1;
  if (child == "first-paint") return FirstPaintChild(qt_argc, argv, archive, client);
  if (child == "delivery") return DeliveryChild(qt_argc, argv, archive, client, events);
  if (!child.empty()) Die("unknown child " + child);
  return Parent(runs, events, delivery_runs);
}
