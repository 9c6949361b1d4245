// The window: borders, size and place, its shape, dragging and fading,
// the close refused while locked, and its timers on Qt's.
#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

using WindowTest = GuiFixture;

// Only the exact lower-case "none" drops the frame; "None" is treated like the other framed
// styles. Of the styles tried, "sizeable" alone leaves the size free, the rest pin it by making
// minimum and maximum equal.
TEST_F(WindowTest, BorderStyleIsComparedExactly) {
  struct Case {
    const char* style;
    bool frameless;
    bool fixed;
  };
  // Added once for all five builds, since the archive writer keeps its files from one BuildConfig
  // to the next.
  AddPicture("bg.png", Filled(120, 80, Qt::darkBlue), "PNG");
  for (const Case& c : {Case{"none", true, true}, Case{"None", false, true}, Case{"", false, true},
                        Case{"single", false, true}, Case{"sizeable", false, false}}) {
    TVaskForm& form =
        BuildConfig(std::string("[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nStyle='") +
                    c.style + "' Background='bg.png'\n[Config:Misc]\nTitle='Demo'\n");
    EXPECT_EQ(form.windowFlags().testFlag(Qt::FramelessWindowHint), c.frameless) << c.style;
    EXPECT_EQ(form.minimumSize() == form.maximumSize(), c.fixed) << c.style;
    EXPECT_EQ(form.size(), QSize(120, 80));
    EXPECT_EQ(form.windowTitle(), QString("Demo"));
    // The next BuildConfig replaces main_, so the window made from it has to go first, and
    // actions_ must not keep a pointer to it.
    actions_.form = nullptr;
    form_.reset();
    main_.reset();
  }
}

// Also run on a desktop whose primary screen lies away from (0, 0), beside
// another (tests/ui/qt/screen_away_from_origin.json).
TEST_F(WindowTest, CentredOnThePrimaryScreenAtTheBackgroundsSize) {
  // Odd sizes bring the rounding of integer division into play: on a screen 1000 wide that begins
  // at x = 100, the left edge is 100 + (1000 - 301) / 2 = 449.
  TVaskForm& form = Build("", 301, 151);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form.size(), QSize(301, 151));
  EXPECT_EQ(form.pos(), QPoint(screen.x() + (screen.width() - 301) / 2,
                               screen.y() + (screen.height() - 151) / 2));
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return form.isVisible(); }));
  EXPECT_TRUE(screen.contains(form.geometry())) << "shown on the wrong screen";
  EXPECT_EQ(QGuiApplication::screenAt(form.geometry().center()), QGuiApplication::primaryScreen());
}

TEST_F(WindowTest, BitmapBackgroundShapesTheWindow) {
  // A frame of the corner colour around a cross: the window keeps the cross.
  QImage picture = Filled(20, 10, QColor(255, 0, 255), QImage::Format_RGB32);
  // The arms cover x 2 to 17 on row 5 and y 1 to 9 in column 10. Row 0, the outer columns and
  // points between the arms such as (3, 3) keep the corner colour and must be cut, while (10, 9)
  // tests the last row.
  for (int x = 2; x < 18; ++x) picture.setPixelColor(x, 5, Qt::white);
  for (int y = 1; y < 10; ++y) picture.setPixelColor(10, y, Qt::white);
  AddPicture("bg.bmp", picture, "BMP");
  TVaskForm& form = BuildConfig(
      "[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nStyle='none' Background='bg.bmp'\n");
  const QRegion mask = form.mask();
  ASSERT_FALSE(mask.isEmpty());
  EXPECT_TRUE(mask.contains(QPoint(2, 5)));
  EXPECT_TRUE(mask.contains(QPoint(10, 1)));
  EXPECT_TRUE(mask.contains(QPoint(10, 9)));  // the bottom row too
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_FALSE(mask.contains(QPoint(3, 3)));
  EXPECT_FALSE(mask.contains(QPoint(19, 9)));
}

TEST_F(WindowTest, ColourKeyCutsAnyBackground) {
  QImage picture = Filled(10, 10, Qt::white, QImage::Format_RGB32);
  // The key is this exact grey, set on two opposite corners only. The picture is a PNG, so this
  // cut does not depend on the bitmap format.
  picture.setPixelColor(0, 0, QColor(0x3C, 0x3C, 0x3C));
  picture.setPixelColor(9, 9, QColor(0x3C, 0x3C, 0x3C));
  AddPicture("bg.png", picture, "PNG");
  TVaskForm& form =
      BuildConfig("[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nBackground='bg.png'\n");
  EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(form.mask().contains(QPoint(9, 9)));
  // An empty region contains no point either, so this check is the one that shows a mask was set
  // at all.
  EXPECT_TRUE(form.mask().contains(QPoint(5, 5)));
  // A background without the key keeps its square.
  EXPECT_TRUE(WindowRegion(Filled(4, 4, Qt::white), false).isEmpty());
}

TEST_F(WindowTest, DragMovesTheWindowAndFadesWhileHeld) {
  TVaskForm& form = Build("", 200, 100, "", "DragHandling=true FadeOnDrag=true");
  const QPoint start = form.pos();
  // Ctrl held: neither fade nor drag.
  SendMouse(form, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton,
            Qt::ControlModifier);
  EXPECT_FALSE(form.DragFade().Fading());
  SendMouse(form, QEvent::MouseMove, {30, 25}, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(form.pos(), start);
  SendMouse(form, QEvent::MouseButtonRelease, {30, 25}, Qt::LeftButton, Qt::NoButton);

  SendMouse(form, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  // The press was at start + (10, 10) on the screen and this move is at start + (30, 25), so the
  // window shifts by (20, 15). It has done so when SendMouse returns, because sendEvent delivers
  // the event directly.
  SendMouse(form, QEvent::MouseMove, {30, 25}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form.pos(), start + QPoint(20, 15));
  // The fade runs on timers and so needs the event loop. An alpha of 145 is an opacity of about
  // 0.569, and the tolerance of 0.01 leaves room for rounding.
  ASSERT_TRUE(WaitUntil([&] { return form.DragFade().Alpha() == 145; }));
  EXPECT_NEAR(form.windowOpacity(), 145 / 255.0, 0.01);
  SendMouse(form, QEvent::MouseButtonRelease, {30, 25}, Qt::LeftButton, Qt::NoButton);
  // Waiting for the alpha alone could end while the fade's timer is still registered; HighestID()
  // is 0 once no timer is left.
  ASSERT_TRUE(
      WaitUntil([&] { return form.DragFade().Alpha() == 255 && form.Timers().HighestID() == 0; }));
  EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
}

TEST_F(WindowTest, LabelsDragTheWindowButtonsDoNot) {
  AddPicture("b.png", Filled(20, 20, Qt::red), "PNG");
  TVaskForm& form = Build(
      "[Label:L]\nLeft=50 Top=50 Width=40 Height=20 Text='drag'\n"
      "[Button:B]\nDefault='b.png' Left=0 Top=0\n",
      200, 100, "", "DragHandling=true");
  const QPoint start = form.pos();
  TVaskButton* button = Button("B");
  // The button keeps the press to itself. Had it travelled on to the window, the move below would
  // have shifted the window by (10, 10).
  SendMouse(*button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  SendMouse(*button, QEvent::MouseMove, {15, 15}, Qt::NoButton, Qt::LeftButton);
  SendMouse(*button, QEvent::MouseButtonRelease, {15, 15}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(form.pos(), start);
  // The label lets presses through to the window; so does the background.
  for (QWidget* surface : {static_cast<QWidget*>(Control<TVaskLabel>("L")),
                           const_cast<QWidget*>(static_cast<const QWidget*>(&form.Background()))}) {
    // Taken afresh in each pass, since dragging by the label has already moved the window when the
    // background's turn comes. From (5, 5) to (15, 12) is a shift of (10, 7).
    const QPoint before = form.pos();
    SendMouse(*surface, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(*surface, QEvent::MouseMove, {15, 12}, Qt::NoButton, Qt::LeftButton);
    SendMouse(*surface, QEvent::MouseButtonRelease, {15, 12}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(form.pos(), before + QPoint(10, 7));
  }
}

TEST_F(WindowTest, QtTimersDriveTheRegistry) {
  TVaskForm& form = Build("");
  struct Counter {
    int ticks = 0;
    bool Once(uintptr_t) {
      ++ticks;
      return false;
    }
  } counter;
  TVaskTimer& timers = form.Timers();
  const uintptr_t id = timers.Add(1, BindTimer<&Counter::Once>(counter));
  // The first id being 1 shows that a newly built window without controls holds no timer of its
  // own.
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(WaitUntil([&] { return counter.ticks > 0; }));
  // A condition that never holds turns WaitUntil into a plain run of the loop for 30 ms, in which
  // a timer that had not stopped could tick again.
  WaitUntil([] { return false; }, std::chrono::milliseconds(30));
  // Stopped by its own answer: it ran exactly once and its id is free.
  EXPECT_EQ(counter.ticks, 1);
  EXPECT_EQ(timers.HighestID(), 0u);
}

TEST_F(WindowTest, MissingBackgroundIsReported) {
  TVaskForm& form = BuildConfig(
      "[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nBackground='nothere.png'\n");
  EXPECT_TRUE(form.BackgroundFailed());
  EXPECT_FALSE(form.BackgroundUndecodable());
}

TEST_F(WindowTest, ABackgroundWithoutAPictureGivesTheSizeTheControlsNeed) {
  AddPicture("b.png", Filled(40, 30, Qt::red), "PNG");
  // This picture is a whole PNG named .gif, and the one below a whole JPEG named .jpeg, yet both
  // count as undecodable: sound contents are not enough. Their 100 by 50 must not turn up as the
  // window's size.
  AddPicture("bg.gif", Filled(100, 50, Qt::blue), "PNG");
  AddFile("broken.png", "\x89PNG but no more");
  AddFile("bg.jpeg", PictureBytes(Filled(100, 50, Qt::blue), "JPG"));
  const std::string controls =
      "[Button:Start]\nDefault='b.png' Left=400 Top=10\n"
      "[Label:Status]\nLeft=20 Top=230 Width=100 Height=40 Text='status'\n"
      "[Button:NoPicture]\nDefault='none.png' Left=900 Top=900\n";
  struct Case {
    const char* background;
    const char* style;
  };
  for (const Case& c : {Case{"broken.png", "none"}, Case{"bg.gif", "none"},
                        Case{"bg.jpeg", "single"}, Case{"broken.png", "sizeable"}}) {
    SCOPED_TRACE(std::string(c.background) + " " + c.style);
    TVaskForm& form =
        BuildConfig(std::string("[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nStyle='") +
                    c.style + "' Background='" + c.background + "'\n" + controls);
    EXPECT_TRUE(form.BackgroundUndecodable());
    EXPECT_FALSE(form.BackgroundFailed());
    // The button's right edge and the label's bottom edge; the button
    // without a picture needs no room.
    EXPECT_EQ(form.size(), QSize(440, 270));
    EXPECT_EQ(form.minimumSize() == form.maximumSize(), std::string(c.style) != "sizeable");
    EXPECT_TRUE(form.mask().isEmpty());
    EXPECT_TRUE(form.autoFillBackground());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form.pos(), QPoint(screen.x() + (screen.width() - 440) / 2,
                                 screen.y() + (screen.height() - 270) / 2));
    // The controls stand where the configuration put them.
    ASSERT_NE(Button("START"), nullptr);
    EXPECT_EQ(Button("START")->geometry(), QRect(400, 10, 40, 30));
    actions_.form = nullptr;
    form_.reset();
    main_.reset();
  }
  // Without controls, the smallest window.
  TVaskForm& form = BuildConfig(
      "[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nBackground='broken.png'\n");
  EXPECT_EQ(form.size(), QSize(320, 200));
}

TEST_F(WindowTest, ScriptsSeeTheWindow) {
  // The script's result is its last expression, the variable seen, which is filled before the
  // title changes: hence "Old 200", where 200 is Build's default width. The file is stored under
  // Scripts/ but loaded by its bare name.
  AddFile("Scripts/w.js",
          "var seen = mainWindow.title + ' ' + mainWindow.width;\n"
          "mainWindow.title = 'New \xc3\xa9'; seen;");
  TVaskForm& form = Build("[Config:Misc]\nTitle='Old'\n");
  EXPECT_EQ(main_->Script->LoadScript("w.js").Text, "Old 200");
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("New \xc3\xa9"));
}

}  // namespace
}  // namespace vask::test
