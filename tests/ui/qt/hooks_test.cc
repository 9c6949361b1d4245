// Controls following the pipeline's events, posted from the queue through
// the event thread and Qt's event loop, and the buttons' actions.
#include <QCoreApplication>
#include <QMouseEvent>
#include <algorithm>
#include <atomic>
#include <thread>

#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

class HooksTest : public GuiFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"start.png", "exit.png", "cancel.png", "b.png"}) {
      AddPicture(name, Filled(20, 10, Qt::green), "PNG");
    }
  }

  // Both points lie inside the 20 by 10 pictures. The release passes no held button because Qt
  // leaves the one just released out of that set.
  static void Click(QWidget& Button) {
    SendMouse(Button, QEvent::MouseButtonPress, {3, 3}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Button, QEvent::MouseButtonRelease, {3, 3}, Qt::LeftButton, Qt::NoButton);
  }

  TVaskForm& BuildWith(const std::string& Sections, const std::string& MainKeys = "") {
    return Build(Sections, 200, 100, "ClientEXE='game.exe' ClientParameter='-1sak1' " + MainKeys);
  }

  // The hooks are written 'start', 'Exit' and 'CANCEL' and all take effect, so their case does not
  // matter; the tests look controls up by name in capitals.
  static constexpr const char* kButtons =
      "[Button:Start]\nDefault='start.png' Hook='start'\n"
      "[Button:Exit]\nDefault='exit.png' Hook='Exit'\n";
  static constexpr const char* kCancel = "[Button:Cancel]\nDefault='cancel.png' Hook='CANCEL'\n";
};

TEST_F(HooksTest, StartAndExitAppearWhenTheRunEnds) {
  BuildWith(std::string(kButtons) + kCancel);
  TVaskButton* start = Button("START");
  TVaskButton* exit = Button("EXIT");
  TVaskButton* cancel = Button("CANCEL");
  ASSERT_TRUE(start && exit && cancel);
  EXPECT_TRUE(start->isHidden());
  EXPECT_TRUE(exit->isHidden());
  EXPECT_FALSE(cancel->isHidden());

  Post("complete");
  Drain();
  EXPECT_FALSE(start->isHidden());
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(exit->isHidden());
  EXPECT_TRUE(cancel->isHidden());

  Click(*start);
  // The program is expected under client_ because the fixture's constructor set the executable
  // path there. The start is logged before the close, and the close succeeds since nothing has
  // locked the UI.
  EXPECT_EQ(actions_.log,
            (std::vector<std::string>{"start " + client_.path() + "game.exe -1sak1", "close"}));
  EXPECT_TRUE(actions_.closed);
}

TEST_F(HooksTest, FailedShowsADisabledStartThatDoesNothing) {
  BuildWith(kButtons);
  Post("failed");
  Drain();
  TVaskButton* start = Button("START");
  EXPECT_FALSE(start->isHidden());
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(start->Shown(), start->PictureDisabled());
  // SendMouse hands the event straight to the widget, disabled or not, so the empty log shows that
  // the button itself turned the click down.
  Click(*start);
  EXPECT_TRUE(actions_.log.empty());
}

TEST_F(HooksTest, FinishOnConnectionFailureEndsAFailedRunAsComplete) {
  BuildWith(kButtons, "FinishOnConnectionFailure=true");
  Post("failed");
  // Handling "failed" posts "complete", which can land behind the first mark. The second mark is
  // pushed only after this call returns, so it stands behind "complete" and waits for it.
  Drain();
  Drain();  // the "complete" the rule posted behind it
  EXPECT_FALSE(Button("START")->isHidden());
  EXPECT_TRUE(Button("START")->isEnabled());
}

TEST_F(HooksTest, LockRefusesStartAndCloseOnlyWithACancelButton) {
  TVaskForm& form = BuildWith(std::string(kButtons) + kCancel);
  Post("complete");
  Post("LockUI");
  Drain();
  EXPECT_FALSE(Button("CANCEL")->isEnabled());
  // Under the lock Start neither launches nor asks for the close, so nothing is logged; after the
  // unlock the same click logs two lines.
  Click(*Button("START"));
  EXPECT_TRUE(actions_.log.empty());
  EXPECT_FALSE(form.close());  // refused, without a word
  EXPECT_NE(form.InterfaceManager(), nullptr);

  Post("UnlockUI");
  Drain();
  Click(*Button("START"));
  EXPECT_EQ(actions_.log.size(), 2u);
  EXPECT_TRUE(actions_.closed);
  // A window allowed to close lets its registry go.
  EXPECT_EQ(form.InterfaceManager(), nullptr);
}

TEST_F(HooksTest, AHandOverClosesTheWindowEvenWhileItsUnlockIsStillOnTheWay) {
  // The worker locked the UI for the extraction and asks for the close once
  // the new build runs; the close reaches the window straight away, its
  // "UnlockUI" only through the queue behind it.
  TVaskForm& form = BuildWith(std::string(kButtons) + kCancel);
  main_->SetShutdownHandler([this] { actions_.Shutdown(); });
  Post("LockUI");
  Drain();
  // An unlocked window would close anyway, so without this check the test could pass without
  // showing anything.
  ASSERT_TRUE(main_->GUIEvents->Locked());
  std::atomic<bool> returned{false};
  // ShutDown is called from a second thread, as by the worker, while this one keeps Qt's loop
  // turning so that the close can be carried out here. Joining straight away would leave the two
  // threads waiting for each other.
  std::thread worker_side([&] {
    main_->Worker()->ShutDown();
    returned = true;
  });
  const bool served = WaitUntil([&] { return returned.load(); });
  if (!served) invoker_.Cancel();  // release the worker side rather than hang
  // The join comes before the assertion because a failed ASSERT_TRUE returns from the test, and
  // destroying a std::thread that is still joinable ends the process.
  worker_side.join();
  ASSERT_TRUE(served);
  EXPECT_TRUE(actions_.closed) << "the old build must not stay open";
  EXPECT_EQ(form.InterfaceManager(), nullptr);
}

TEST_F(HooksTest, WithoutACancelButtonLockUIChangesNothing) {
  TVaskForm& form = BuildWith(kButtons);
  Post("complete");
  Post("LockUI");
  Drain();
  EXPECT_FALSE(main_->GUIEvents->Locked());
  EXPECT_TRUE(form.close());
}

TEST_F(HooksTest, StatusLabelFollowsStatusEventsOthersKeepTheirText) {
  BuildWith("[Label:S]\nHook='StatusChange' Text='waiting'\n[Label:T]\nText='fixed'\n");
  Post("status", ueContext, StringPayload("Downloading caf\xc3\xa9.gpf <b>1</b>"));
  // Posted second, so this text would replace the first one if the event's type were not looked
  // at.
  Post("status", ueNone, StringPayload("not a text event"));
  Drain();
  EXPECT_EQ(Control<TVaskLabel>("S")->text(),
            QString::fromUtf8("Downloading caf\xc3\xa9.gpf <b>1</b>"));
  EXPECT_EQ(Control<TVaskLabel>("S")->textFormat(), Qt::PlainText);
  EXPECT_EQ(Control<TVaskLabel>("T")->text(), QString("fixed"));
}

TEST_F(HooksTest, ProgressBarFollowsProgressAndHidesAtTheEnd) {
  AddPicture("f.png", Filled(100, 5, Qt::yellow), "PNG");
  BuildWith(
      "[Config:Misc]\nHideProgressBarWhenFinish=true\n"
      "[ProgressBar:P]\nFrontImage='f.png' Hook='progresschange'\n"
      "[ProgressBar:Q]\nFrontImage='f.png'\n");
  auto* bar = Control<TVaskProgressbar>("P");
  auto* other = Control<TVaskProgressbar>("Q");
  Post("progress", ueMax, IntegerPayload(400));
  Post("progress", uePart, IntegerPayload(100));
  Post("progress", ueEnable, FlagPayload(false));
  Drain();
  // The front is the picture's width times part over maximum: 100 * 100 / 400 = 25. Q saw the same
  // events but has no hook, so its front stays 0 wide.
  EXPECT_EQ(bar->Front()->width(), 25);
  EXPECT_FALSE(bar->Front()->isEnabled());
  EXPECT_EQ(other->Front()->width(), 0);
  Post("complete");
  Drain();
  EXPECT_TRUE(bar->Front()->isHidden());
  EXPECT_FALSE(other->Front()->isHidden());
}

TEST_F(HooksTest, ButtonModesAndClientOverrides) {
  BuildWith(
      "[Button:Site]\nDefault='b.png' Mode=1 Action='https://example.org/'\n"
      "[Button:Run]\nDefault='b.png' Mode=2 Action='setup.exe'\n"
      "[Button:Note]\nDefault='b.png' Mode=3 Action='Read me'\n"
      "[Button:Min]\nDefault='b.png' Mode=4\n"
      "[Button:Other]\nDefault='b.png' Mode=9 ClientEXE='other.exe' ClientParameter='-x'\n"
      "[Button:Hooked]\nDefault='b.png' Hook='nothing' Mode=3 Action='never'\n" +
      std::string(kButtons));
  for (const char* name : {"SITE", "RUN", "NOTE", "MIN", "OTHER", "HOOKED"}) Click(*Button(name));
  // Six clicks leave four lines: Mode=9 does nothing, and having a hook, even the unknown
  // 'nothing', keeps Mode=3 from acting.
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"open https://example.org/", "run setup.exe",
                                                    "message Read me", "minimize"}));
  actions_.log.clear();
  Post("complete");
  Drain();
  Click(*Button("START"));
  // Only the first line is compared because the close is logged after it. The Other button's
  // client keys win over the game.exe and -1sak1 that BuildWith puts in the Main section.
  EXPECT_EQ(actions_.log.front(), "start " + client_.path() + "other.exe -x");
}

// A skin's repair button on the real root object: the click starts the
// worker's run in repair mode, the window turns as at the start of a run,
// and the run's end comes back to it.
TEST_F(HooksTest, ARepairButtonStartsARepairingRun) {
  BuildWith("[Button:Repair]\nDefault='b.png' Mode=6\n" + std::string(kButtons) + kCancel);
  Post("complete");
  Drain();
  TVaskButton* start = Button("START");
  TVaskButton* cancel = Button("CANCEL");
  ASSERT_TRUE(start && cancel);
  ASSERT_FALSE(start->isHidden());
  ASSERT_TRUE(cancel->isHidden());

  // Seen as each event reaches the window, after its controls' handlers.
  std::vector<std::string> seen;
  for (const char* name : {"repair", "failed"}) {
    main_->GUIEventManager->RegisterEvent(
        name,
        [&seen, name, start, cancel](TUIEventType, PTValue, void*) {
          seen.push_back(std::string(name) +
                         (start->isHidden() ? " start hidden" : " start shown") +
                         (cancel->isHidden() ? ", cancel hidden" : ", cancel shown"));
        },
        nullptr);
  }
  Click(*Button("REPAIR"));
  EXPECT_TRUE(main_->Worker()->RepairRequested());
  // No server is configured: the run fails, and says so to the window.
  EXPECT_TRUE(WaitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"repair start hidden, cancel shown",
                                            "failed start shown, cancel hidden"}));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(actions_.log.empty());
}

TEST_F(HooksTest, ChangeKeysNavigateNoticeBoxesThenTheModeActs) {
  BuildWith(
      "[NoticeBox:News]\nURL='file:///nonexistent/a.html' Width=50 Height=50\n"
      "[Button:Go]\nDefault='b.png' Mode=5 ChangeNews='file:///nonexistent/b.html' "
      "ChangeGo='ignored'\n");
  Click(*Button("GO"));
  // At least two lines, not exactly two: the test leaves open whether ChangeGo, which names a
  // button and not a notice box, logs a line of its own.
  ASSERT_GE(actions_.log.size(), 2u);
  EXPECT_EQ(actions_.log.back(), "close");
  EXPECT_NE(std::find(actions_.log.begin(), actions_.log.end(),
                      "navigate NEWS file:///nonexistent/b.html"),
            actions_.log.end());
  // The close went through: nothing held the interface.
  EXPECT_TRUE(actions_.closed);
}

}  // namespace
}  // namespace vask::test
