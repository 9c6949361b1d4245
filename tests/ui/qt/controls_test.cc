// The controls built from the configuration, read back from the widgets.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QProgressBar>

#include "ui/disabled_picture.h"
#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

using ControlsTest = GuiFixture;

// Colour and alpha change from pixel to pixel, so a swapped channel or a shifted row would show.
// In the sizes used here pixel 0,0 has alpha 0, which covers full transparency.
QImage Gradient(int Width, int Height) {
  QImage picture(Width, Height, QImage::Format_ARGB32);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x)
      picture.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, 200, (x * 31 + y) % 256));
  }
  return picture;
}

// Delivers the event directly to the widget, without a real pointer. Qt has an event class of its
// own for entering, while leaving needs a plain event.
void Send(QWidget& Target, QEvent::Type Type) {
  if (Type == QEvent::Enter) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&Target, &event);
  } else if (Type == QEvent::Leave) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&Target, &event);
  } else {
    // The last argument is the set of buttons held after the event: the left one on a press, none
    // on a release.
    SendMouse(Target, Type, {2, 2}, Qt::LeftButton,
              Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton);
  }
}

TEST_F(ControlsTest, ButtonShowsItsThreePicturesAndClicks) {
  AddPicture("n.png", Filled(30, 10, Qt::red), "PNG");
  AddPicture("h.png", Filled(30, 10, Qt::green), "PNG");
  AddPicture("d.png", Filled(30, 10, Qt::blue), "PNG");
  Build(
      "[Button:Go]\nDefault='n.png' OnHover='h.png' OnDown='d.png' Left=12 Top=7 "
      "Mode=3 Action='hello'\n");
  // The section is written as Go but looked up as GO: names are kept in capitals.
  TVaskButton* button = Button("GO");
  ASSERT_NE(button, nullptr);
  // The section gives no size, so 30 by 10 comes from the picture.
  EXPECT_EQ(button->geometry(), QRect(12, 7, 30, 10));
  // Each picture has a single colour, so one pixel tells which of them is shown.
  auto shown = [&] { return button->Shown().pixelColor(0, 0); };
  EXPECT_EQ(shown(), QColor(Qt::red));
  Send(*button, QEvent::Enter);
  EXPECT_EQ(shown(), QColor(Qt::green));
  Send(*button, QEvent::MouseButtonPress);
  EXPECT_EQ(shown(), QColor(Qt::blue));
  Send(*button, QEvent::MouseButtonRelease);
  // The click shows the normal picture again, then acts.
  EXPECT_EQ(shown(), QColor(Qt::red));
  // One action for the whole press and release, with the text from the Action key.
  EXPECT_EQ(actions_.log, std::vector<std::string>{"message hello"});
  Send(*button, QEvent::Leave);
  EXPECT_EQ(shown(), QColor(Qt::red));
}

TEST_F(ControlsTest, DisabledPngPictureIsGreyAndHalfTransparent) {
  // Carries its own alpha, so each pixel's alpha must be halved and not set to one fixed value.
  const QImage normal = Gradient(16, 8);
  AddPicture("n.png", normal, "PNG");
  AddPicture("h.png", Filled(16, 8, Qt::green), "PNG");
  Build("[Button:B]\nDefault='n.png' OnHover='h.png'\n");
  TVaskButton* button = Button("B");
  ASSERT_NE(button, nullptr);
  button->SetEnabled(false);
  const QImage& shown = button->Shown();
  ASSERT_EQ(shown.size(), normal.size());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const QRgb in = normal.pixel(x, y);
      const QRgb out = shown.pixel(x, y);
      // The expected values come from the same GreyLevel and HalfAlpha that the disabled picture
      // tests check against fixed numbers. Here it is the path through the widget that is tested.
      const uint8_t grey =
          GreyLevel(static_cast<uint8_t>(qRed(in)), static_cast<uint8_t>(qGreen(in)),
                    static_cast<uint8_t>(qBlue(in)));
      // Checked before the skip below, so fully transparent pixels must still come out fully
      // transparent.
      ASSERT_EQ(qAlpha(out), HalfAlpha(static_cast<uint8_t>(qAlpha(in)))) << x << "," << y;
      if (qAlpha(in) == 0) continue;  // no colour to compare behind full transparency
      ASSERT_EQ(qRed(out), grey) << x << "," << y;
      ASSERT_EQ(qGreen(out), grey);
      ASSERT_EQ(qBlue(out), grey);
    }
  }
  // A disabled button ignores the pointer.
  Send(*button, QEvent::Enter);
  EXPECT_EQ(button->Shown(), shown);
  button->SetEnabled(true);
  EXPECT_EQ(button->Shown(), button->PictureNormal());
}

TEST_F(ControlsTest, DisabledPictureByFormat) {
  AddPicture("j.jpg", Filled(10, 10, QColor(200, 40, 40), QImage::Format_RGB32), "JPG");
  AddPicture("b.bmp", Filled(10, 10, Qt::red, QImage::Format_RGB32), "BMP");
  Build("[Button:J]\nDefault='j.jpg'\n[Button:B]\nDefault='b.bmp'\n");
  TVaskButton* jpeg = Button("J");
  TVaskButton* bitmap = Button("B");
  ASSERT_TRUE(jpeg && bitmap);
  // A JPEG button looks the same when disabled.
  EXPECT_FALSE(jpeg->PictureNormal().isNull());
  EXPECT_EQ(jpeg->PictureDisabled(), jpeg->PictureNormal());
  // Buttons take JPEG and PNG only: a bitmap shows nothing, not even disabled.
  EXPECT_TRUE(bitmap->PictureNormal().isNull());
  EXPECT_TRUE(bitmap->PictureDisabled().isNull());
  // With no picture to take a size from, the button covers nothing.
  EXPECT_EQ(bitmap->size(), QSize(0, 0));
}

TEST_F(ControlsTest, LabelKeysAndDefaults) {
  Build(
      "[Label:A]\nText='caf\xe9' Left=3 Top=4 Width=50 Alignment='Right' FontColor=$00FF8040\n"
      "[Label:B]\nAlignment='justify' FontSize=12 Height=20\n"
      "[Label:C]\nAlignment='left' FontName='DejaVu Sans'\n");
  auto* a = Control<TVaskLabel>("A");
  auto* b = Control<TVaskLabel>("B");
  auto* c = Control<TVaskLabel>("C");
  // All three are needed below, and a missing one would be a null pointer.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->geometry(), QRect(3, 4, 50, 13));  // height 0 becomes 13
  EXPECT_EQ(a->font().pointSize(), 8);            // size 0 becomes 8
  // The mask leaves out the vertical part of the alignment, which this test does not look at.
  EXPECT_EQ(a->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  // The number holds blue, green and red from high to low: $00FF8040 is blue FF, green 80, red 40.
  EXPECT_EQ(a->palette().color(QPalette::WindowText), QColor(0x40, 0x80, 0xFF));
  // Configuration texts are read in the ANSI code page (1252 here).
  EXPECT_EQ(a->text(), QString::fromUtf8("caf\xc3\xa9"));
  // The word 'justify' is neither left nor right, and the label is centred.
  EXPECT_EQ(b->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(b->font().pointSize(), 12);
  EXPECT_EQ(b->height(), 20);
  EXPECT_EQ(c->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(c->font().family(), QString("DejaVu Sans"));
}

TEST_F(ControlsTest, PictureProgressBarRevealsTheFrontFromTheLeft) {
  AddPicture("back.png", Filled(520, 9, Qt::black), "PNG");
  AddPicture("front.png", Filled(520, 9, Qt::yellow), "PNG");
  Build("[ProgressBar:P]\nBackImage='back.png' FrontImage='front.png' Left=5 Top=6\n", 600, 100);
  auto* bar = Control<TVaskProgressbar>("P");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->UseImage());
  ASSERT_NE(bar->Front(), nullptr);
  EXPECT_EQ(bar->Back()->geometry(), QRect(5, 6, 520, 9));
  // Before any count arrives the front is there, but nothing of it shows.
  EXPECT_EQ(bar->Front()->width(), 0);

  struct Case {
    uint32_t total, part;
    int width;
    uint32_t stored;
  };
  // 50 of 200 on 520 pixels is 130. 201 is held at 200 and fills all 520. 1 of 3 gives 173.3 and
  // so 173. Without a total the count is stored as 0.
  for (const Case& c :
       {Case{200, 50, 130, 50}, Case{200, 201, 520, 200}, Case{3, 1, 173, 1}, Case{0, 7, 0, 0}}) {
    // The same bar goes through all the cases, so the total is set before the count, which is cut
    // to it.
    bar->SetTotalParts(c.total);
    bar->SetPartsComplete(c.part);
    EXPECT_EQ(bar->Front()->width(), c.width) << c.part << "/" << c.total;
    EXPECT_EQ(bar->PartsComplete(), c.stored);
    // The picture is shown unscaled: its left part.
    EXPECT_FALSE(bar->Front()->hasScaledContents());
  }
}

TEST_F(ControlsTest, StandardProgressBar) {
  // Only blanks in FrontImage: the standard control.
  Build(
      "[ProgressBar:P]\nFrontImage='   ' Left=1 Top=2 Width=80 Height=10 "
      "FrontColorStart=$000000FF\n");
  auto* bar = Control<TVaskProgressbar>("P");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->Classic(), nullptr);
  EXPECT_EQ(bar->Classic()->geometry(), QRect(1, 2, 80, 10));
  // The low byte is red, so $000000FF is pure red. Qt draws the filled part of the bar in the
  // palette's highlight colour.
  EXPECT_EQ(bar->Classic()->palette().color(QPalette::Highlight), QColor(Qt::red));
  bar->SetTotalParts(400);
  bar->SetPartsComplete(100);
  EXPECT_EQ(bar->Classic()->maximum(), 400);
  EXPECT_EQ(bar->Classic()->value(), 100);
  // Beyond the total: held at it, not ignored.
  bar->SetPartsComplete(500);
  EXPECT_EQ(bar->Classic()->value(), 400);
  bar->SetTotalParts(0xFFFFFFFFu);
  // QProgressBar counts in int, so a total beyond its range is held at the largest int and does
  // not turn negative.
  EXPECT_EQ(bar->Classic()->maximum(), INT_MAX);
}

TEST_F(ControlsTest, StackingAndSectionsThatBuildNothing) {
  AddPicture("a.png", Filled(40, 40, Qt::red), "PNG");
  AddPicture("b.png", Filled(40, 40, Qt::blue), "PNG");
  // The squares overlap in steps: First covers 0 to 39, Second 20 to 59 and the bar 30 to 69, both
  // across and down. Point 5,5 lies in First alone, 25,25 in both buttons and 35,35 in all three.
  // The bar comes first in the text, so its place on top cannot come from the order there.
  TVaskForm& form = Build(
      "[ProgressBar:Bar]\nLeft=30 Top=30 Width=40 Height=40\n"
      "[Button:First]\nDefault='a.png' Left=0 Top=0\n"
      "[Button:Second]\nDefault='b.png' Left=20 Top=20\n"
      "[Image:Logo]\nDefault='a.png'\n");
  // The later button lies above the earlier one; the standard bar, a
  // windowed element, above both whatever its place in the file.
  EXPECT_EQ(form.childAt(25, 25), Button("SECOND"));
  EXPECT_EQ(form.childAt(5, 5), Button("FIRST"));
  EXPECT_EQ(form.childAt(35, 35), Control<TVaskProgressbar>("BAR")->Classic());
  // Two buttons and the bar. The Image section yields no component, so looking it up gives null.
  EXPECT_EQ(form.InterfaceManager()->Components().size(), 3u);
  EXPECT_EQ(form.InterfaceManager()->Find("LOGO"), nullptr);
}

}  // namespace
}  // namespace vask::test
