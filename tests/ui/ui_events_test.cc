// The hooks and button actions driven by real UI events through the event
// queue, with controls that record what the window would show.
#include "ui/ui_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/modular_engine.h"
#include "events/main_thread.h"
#include "platform/locale.h"
#include "support/case_name.h"
#include "support/event_drain.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Drives TUIEvents without a window: fake controls and fake actions stand in for the toolkit and
// record what reaches them. A test calls Build to parse configuration text and create the events
// object, binds fakes to sections with the Parse calls, queues events with Post, and runs them
// with Deliver before it looks at the fakes. Button presses go through the stored click handler
// and end up as lines in the log of FakeActions. Build has to come first, since the section
// lookup, the Parse calls and the close check all depend on what it sets up.
struct FakeButton final : TUIButtonControl {
  void SetVisible(bool v) override { visible = v; }
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  void SetOnClick(std::function<void()> h) override { click = std::move(h); }
  // The toolkit delivers no click to a hidden or disabled button.
  void Press() {
    if (visible && enabled && click) click();
  }
  // Shown and enabled from the start, so a test that finds the button hidden after ParseButton
  // knows that ParseButton hid it.
  bool visible = true;
  bool enabled = true;
  std::function<void()> click;
};

struct FakeBar final : TUIProgressControl {
  void SetVisible(bool v) override { visible = v; }
  void SetEnabled(bool e) override { enabled = e; }
  void SetPartsComplete(uint32_t v) override { parts = v; }
  void SetTotalParts(uint32_t v) override { total = v; }
  bool visible = true, enabled = true;
  uint32_t parts = 0, total = 0;
};

struct FakeLabel final : TUILabelControl {
  void SetText(const std::string& t) override { text = t; }
  // A marker text: a label that still holds it was never given a text through SetText.
  std::string text = "Starting...";
};

// Every call adds one line to a single log, so one comparison checks the calls, their arguments
// and their order.
struct FakeActions final : TUIActions {
  void Open(const std::string& t, bool normal) override {
    log.push_back(std::string(normal ? "open " : "run ") + t);
  }
  void StartClient(const std::string& p, const std::string& a) override {
    log.push_back("start " + p + " " + a);
  }
  void ShowMessage(const std::string& t) override { log.push_back("message " + t); }
  void Minimize() override { log.push_back("minimize"); }
  // Asks CanClose at the moment of the call, so the log tells an accepted close from one refused
  // by the lock.
  void Shutdown() override { log.push_back(events->CanClose() ? "close" : "close refused"); }
  bool Navigate(const std::string& c, const std::string& u) override {
    log.push_back("navigate " + c + " " + u);
    // Only NEWS counts as an existing target; other names report failure, which lets a test see
    // that the remaining actions still follow.
    return c == "NEWS";
  }
  // Set by Build after construction, because TUIEvents takes the actions in its constructor and so
  // neither can be given the other up front.
  TUIEvents* events = nullptr;
  std::vector<std::string> log;
};

class UIEventsThreadedTest : public testing::Test {
 protected:
  // The folder ends in a slash because expected client paths are the folder and the file name
  // simply joined. A failed parse returns from Build only, with events_ still null.
  void Build(const std::string& config, const std::string& folder = "/games/ro/") {
    MemoryStream text(config);
    ASSERT_TRUE(parser_.LoadFromStream(text)) << config;
    options_ = std::make_unique<TEmbedOptions>(parser_, folder);
    events_ = std::make_unique<TUIEvents>(manager_, queue_, *options_, actions_, folder);
    actions_.events = events_.get();
  }
  // The name must match exactly as the parser keeps it: upper case and without the kind, so
  // "[Button:Start]" is found as "START".
  const TSection& Section(const std::string& name) {
    for (int i = 0; i < parser_.Count(); ++i) {
      if (parser_.Items(i)->Name() == name) return *parser_.Items(i);
    }
    // Records the failure and carries on, as a function that returns a reference cannot use the
    // fatal macros; the first section only serves as something to return.
    ADD_FAILURE() << "no section " << name;
    return *parser_.Items(0);
  }
  // Posts events as the worker does and runs them here as the main thread.
  void Post(const std::string& name, TUIEventType type = ueNone,
            std::unique_ptr<TValue> value = nullptr) {
    PostUIEvent(queue_, manager_, name, type, std::move(value));
  }
  // Each call uses a new invoker and thread while the queue lives on in the fixture, so a test can
  // post and deliver in several rounds. The drain is an EXPECT so that Stop is reached even when
  // events are left over.
  void Deliver() {
    LoopInvoker invoker;
    TEventThread thread(queue_, invoker);
    thread.Start();
    EXPECT_TRUE(test::DrainEvents(queue_, invoker)) << "events left undelivered";
    thread.Stop();
  }

  // The order matters for destruction: events_ is last and so goes first, while the options,
  // manager, queue and actions it was built with still exist.
  TModularEngine parser_;
  std::unique_ptr<TEmbedOptions> options_;
  TUIEventManager manager_;
  TThreadQueueList queue_;
  FakeActions actions_;
  std::unique_ptr<TUIEvents> events_;
};

// The hooks are written in three different cases on purpose: 'start', 'Exit' and 'CANCEL' must all
// be recognised.
const char* kButtons =
    "[Config:Main]\nClientEXE='game.exe' ClientParameter='-1sak1'\n"
    "[Button:Start]\nHook='start'\n[Button:Exit]\nHook='Exit'\n[Button:Cancel]\nHook='CANCEL'\n";

struct RunEnd {
  std::string name;
  std::string event;
  bool start_enabled;
};

class UIEventsRunEndThreadedTest : public UIEventsThreadedTest,
                                   public testing::WithParamInterface<RunEnd> {};

TEST_P(UIEventsRunEndThreadedTest, StartAndExitAppearWhenTheRunEnds) {
  const RunEnd& end = GetParam();
  Build(kButtons);
  FakeButton start, exit, cancel;
  events_->ParseButton(start, Section("START"));
  events_->ParseButton(exit, Section("EXIT"));
  events_->ParseButton(cancel, Section("CANCEL"));
  // Parsing alone hides Start and Exit, before any event is delivered; Cancel stays until the run
  // ends.
  EXPECT_FALSE(start.visible);
  EXPECT_FALSE(exit.visible);
  EXPECT_TRUE(cancel.visible);
  Post(end.event);
  Deliver();
  EXPECT_TRUE(start.visible);
  EXPECT_EQ(start.enabled, end.start_enabled);
  EXPECT_TRUE(exit.visible && exit.enabled);
  EXPECT_FALSE(cancel.visible);
  start.Press();
  if (end.start_enabled) {
    EXPECT_EQ(actions_.log, (std::vector<std::string>{"start /games/ro/game.exe -1sak1", "close"}));
  } else {
    EXPECT_TRUE(actions_.log.empty()) << "a disabled Start does nothing";
    // Press is stopped by the fake's own enabled flag and proves nothing about the handler.
    // Calling click directly passes that check and shows that the handler itself refuses.
    start.click();  // even if a click got through
    EXPECT_TRUE(actions_.log.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, UIEventsRunEndThreadedTest,
                         testing::Values(RunEnd{"Complete", "complete", true},
                                         RunEnd{"Failed", "failed", false}),
                         test::CaseName());

// A client folder copied from Windows: the configuration names the client
// in another case than the folder does.
struct ClientCase {
  // The value written to ClientEXE; it may use backslashes between folders.
  std::string name;
  std::string configured;
  std::string on_disk;  // what Start runs, below the client folder ("/" between folders)
};

// `path` with the separator the system's names use.
std::string SystemSeparators(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

class UIEventsClientCaseThreadedTest : public UIEventsThreadedTest,
                                       public testing::WithParamInterface<ClientCase> {
 protected:
  test::TempDir folder_;
};

TEST_P(UIEventsClientCaseThreadedTest, StartRunsTheClientTheFolderHas) {
  folder_.Write("Ragexe.EXE", "MZ");
  folder_.Write("Bin/Game.exe", "MZ");
  Build("[Config:Main]\nClientEXE='" + GetParam().configured +
            "' ClientParameter='-1sak1'\n[Button:Start]\nHook='start'\n",
        folder_.path());
  FakeButton start;
  events_->ParseButton(start, Section("START"));
  Post("complete");
  Deliver();
  start.Press();
  EXPECT_EQ(
      actions_.log,
      (std::vector<std::string>{
          "start " + folder_.path() + SystemSeparators(GetParam().on_disk) + " -1sak1", "close"}));
}

// In "InAFolder", bin\game.EXE has to be split at the backslash and both parts matched regardless
// of case, giving Bin/Game.exe. "Missing" matches no file, so the configured name is used
// unchanged.
INSTANTIATE_TEST_SUITE_P(Names, UIEventsClientCaseThreadedTest,
                         testing::Values(ClientCase{"OtherCase", "ragexe.exe", "Ragexe.EXE"},
                                         ClientCase{"InAFolder", "bin\\game.EXE", "Bin/Game.exe"},
                                         ClientCase{"Exact", "Ragexe.EXE", "Ragexe.EXE"},
                                         ClientCase{"Missing", "Missing.exe", "Missing.exe"}),
                         test::CaseName());

TEST_F(UIEventsThreadedTest, TheLockRefusesStartAndCloseOnlyWithACancelButton) {
  Build(kButtons);
  FakeButton start, cancel;
  events_->ParseButton(start, Section("START"));
  events_->ParseButton(cancel, Section("CANCEL"));
  // The run is completed first, so Start would launch the client if the lock did not hold it back.
  Post("complete");
  Post("LockUI");
  Deliver();
  EXPECT_TRUE(events_->Locked());
  EXPECT_FALSE(cancel.enabled);
  start.Press();
  actions_.Shutdown();
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"close refused"}));
  // One unlock more than there were locks: the surplus one must do no harm, and the UI must end up
  // unlocked.
  Post("UnlockUI");
  Post("UnlockUI");
  Deliver();
  EXPECT_FALSE(events_->Locked());
  start.Press();
  EXPECT_EQ(actions_.log.back(), "close");
}

TEST_F(UIEventsThreadedTest, ARepairButtonStartsARunLikeTheFirstUnlessTheUIIsLocked) {
  Build(std::string(kButtons) + "[Button:Repair]\nMode=6\n");
  FakeButton repair, start, cancel;
  events_->ParseButton(repair, Section("REPAIR"));
  events_->ParseButton(start, Section("START"));
  events_->ParseButton(cancel, Section("CANCEL"));
  Post("complete");
  Deliver();
  repair.Press();  // no handler yet: nothing happens
  Deliver();
  EXPECT_TRUE(start.visible);
  int asked = 0;
  bool running = false;
  // As the worker does: a repair that starts posts "repair" first.
  events_->SetRepairHandler([&] {
    // Counts each request that gets through the UI, whether or not a run comes of it.
    ++asked;
    if (running) return;
    running = true;
    Post("repair");
  });
  repair.Press();
  Deliver();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(start.visible) << "the game waits for the repair";
  EXPECT_TRUE(cancel.visible);
  EXPECT_TRUE(cancel.enabled);
  Post("LockUI");
  Deliver();
  repair.Press();
  EXPECT_EQ(asked, 1) << "files are being replaced";
  Post("UnlockUI");
  Post("complete");
  Deliver();
  EXPECT_TRUE(start.visible);
  // The flag is still set, so the handler counts this request but posts no "repair". Start
  // therefore stays visible: it is the event that hides it, not the click.
  repair.Press();  // refused by the worker: one run at a time
  Deliver();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(start.visible);
  EXPECT_TRUE(actions_.log.empty());
}

TEST_F(UIEventsThreadedTest, WithoutACancelButtonLockUIChangesNothing) {
  Build(kButtons);
  FakeButton start;
  events_->ParseButton(start, Section("START"));
  // The lock comes before the end of the run here, yet Start still works and the window still
  // closes afterwards.
  Post("LockUI");
  Post("complete");
  Deliver();
  EXPECT_FALSE(events_->Locked());
  start.Press();
  EXPECT_EQ(actions_.log.back(), "close");
}

TEST_F(UIEventsThreadedTest, FinishingAnywayTurnsFailedIntoAUsableStart) {
  Build(
      "[Config:Main]\nClientEXE='game.exe' FinishOnConnectionFailure=true\n"
      "[Button:Start]\nHook='START'\n");
  FakeButton start;
  events_->ParseButton(start, Section("START"));
  // Only "failed" is posted by the test. The "complete" that enables Start again is posted while
  // it is being handled, and the same Deliver has to bring it too.
  Post("failed");
  Deliver();
  EXPECT_TRUE(start.visible);
  EXPECT_TRUE(start.enabled) << "the posted complete ran after every failed handler";
}

TEST_F(UIEventsThreadedTest, HookLessButtonsChangeNavigateThenAct) {
  Build(
      "[Config:Main]\nClientEXE='game.exe' ClientParameter='-a'\n"
      "[Button:Close]\nMode=5 ChangeNews='http://news/2' changeNobody='x'\n"
      "[Button:Alt]\nClientEXE='alt.exe'\n"
      "[Button:Site]\nMode=1 Action='https://example.org/'\n"
      "[Button:Tool]\nMode=2 Action='tools/setup.exe'\n"
      "[Button:Hello]\nMode=3 Action='Hello'\n"
      "[Button:Min]\nMode=4\n"
      "[Button:Odd]\nMode=9 Action='x'\n"
      "[Button:Start]\nHook='start'\n");
  // ParseButton receives a reference to each button, so they are held by pointer: the vector may
  // move its elements as it grows, but the buttons stay where they are.
  std::vector<std::unique_ptr<FakeButton>> buttons;
  for (const char* name : {"CLOSE", "ALT", "SITE", "TOOL", "HELLO", "MIN", "ODD", "START"}) {
    buttons.push_back(std::make_unique<FakeButton>());
    events_->ParseButton(*buttons.back(), Section(name));
  }
  buttons[1]->Press();  // only overrides the client
  EXPECT_TRUE(actions_.log.empty());
  // Index 6 is the button with Mode=9, which adds no line to the log; the other four add one each,
  // at positions 0 to 3.
  for (int i : {2, 3, 4, 5, 6}) buttons[static_cast<size_t>(i)]->Press();
  buttons[0]->Press();
  // Start is hidden until the run ends, and Press would drop the click. Its line then shows
  // alt.exe with the -a of the main section: the override replaced the program and kept the
  // parameters.
  Post("complete");
  Deliver();
  buttons[7]->Press();
  const std::vector<std::string> expected = {"open https://example.org/",
                                             "run tools/setup.exe",
                                             "message Hello",
                                             "minimize",
                                             "navigate NEWS http://news/2",
                                             "navigate NOBODY x",
                                             "close",
                                             "start /games/ro/alt.exe -a",
                                             "close"};
  // The order among several Change keys is not defined.
  ASSERT_EQ(actions_.log.size(), expected.size());
  // Sorts just positions 4 and 5, the two navigations; NEWS sorts before NOBODY, as in the
  // expected list. The size is asserted first so that these positions exist.
  std::sort(actions_.log.begin() + 4, actions_.log.begin() + 6);
  EXPECT_EQ(actions_.log, expected);
}

TEST_F(UIEventsThreadedTest, BarsAndLabelsFollowOnlyTheirHooks) {
  Build(
      "[Config:Misc]\nHideProgressBarWhenFinish=true\n"
      "[ProgressBar:Bar]\nHook='progresschange'\n[ProgressBar:Still]\nHook='other'\n"
      "[Label:Status]\nHook='StatusChange'\n[Label:Title]\nText='Hi'\n");
  FakeBar bar, still;
  FakeLabel status, title;
  events_->ParseProgressBar(bar, Section("BAR"));
  events_->ParseProgressBar(still, Section("STILL"));
  events_->ParseLabel(status, Section("STATUS"));
  events_->ParseLabel(title, Section("TITLE"));
  Post("progress", ueMax, IntegerPayload(500));
  Post("progress", uePart, IntegerPayload(120));
  Post("progress", ueEnable, FlagPayload(false));
  // The literal is split because "c" is a hex digit: written in one piece, \xA9c would be read as
  // a single escape.
  Post("status", ueContext,
       StringPayload("T\xC3\xA9l\xC3\xA9"
                     "chargement"));
  // A status event of another type than ueContext must not change the label, even with a text
  // attached.
  Post("status", ueNone, StringPayload("ignored"));
  Deliver();
  EXPECT_EQ(bar.total, 500u);
  EXPECT_EQ(bar.parts, 120u);
  EXPECT_FALSE(bar.enabled);
  EXPECT_EQ(still.total, 0u);
  EXPECT_EQ(status.text,
            "T\xC3\xA9l\xC3\xA9"
            "chargement");
  // Without a hook the label gets no status, and ParseLabel does not pass on the configured Text
  // either.
  EXPECT_EQ(title.text, "Starting...");
  Post("complete");
  Deliver();
  // HideProgressBarWhenFinish hides the bar hooked to the progress; the one with an unrelated hook
  // stays.
  EXPECT_FALSE(bar.visible);
  EXPECT_TRUE(still.visible);
}

TEST(StatusLabelTextTest, Utf8StaysAndOtherBytesAreReadAsAnsi) {
  // Fixes the code page so that the expected bytes do not depend on the machine's own setting.
  SetAnsiCodePage(1252);
  EXPECT_EQ(StatusLabelText("plain"), "plain");
  EXPECT_EQ(StatusLabelText("\xC3\xA4rger"), "\xC3\xA4rger");
  EXPECT_EQ(StatusLabelText("\xE4rger"), "\xC3\xA4rger") << "CP1252 \xE4 is \xC3\xA4";
  // As UTF-8 these three bytes would give U+D800, a surrogate, which UTF-8 does not allow. So each
  // is read as CP1252: ED becomes C3 AD, A0 becomes C2 A0, and 80, the euro sign, becomes E2 82
  // AC.
  EXPECT_EQ(StatusLabelText("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC") << "no surrogates";
}

}  // namespace
}  // namespace vask
