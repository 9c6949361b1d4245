// The window's front end: its message boxes, start-up ending on one, and a
// background without a picture told while the window stays.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "app/qt_front_end.h"
#include "config/conf_writer.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/temp_dir.h"
#include "ui/qt/vask_form.h"

namespace vask::test {
namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  bool seen = false;
};

// Reads the next modal message box and closes it with its OK button.
void CloseNextBox(SeenBox& Seen) {
  QTimer::singleShot(0, [&Seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      CloseNextBox(Seen);  // not open yet
      return;
    }
    Seen = {box->windowTitle(), box->text(), box->icon(), box->textFormat(), true};
    box->button(QMessageBox::Ok)->click();
  });
}

class FrontEndTest : public testing::Test {
 protected:
  int argc_ = 1;
  char name_[12] = "vaskpatcher";
  char* argv_[2] = {name_, nullptr};
  TQtFrontEnd front_end_{argc_, argv_};
};

TEST_F(FrontEndTest, AlertsAndMessagesArePlainTextBoxes) {
  SeenBox seen;
  CloseNextBox(seen);
  front_end_.Alert("<b>caf\xc3\xa9</b>");
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, QString("Vask Patcher"));
  EXPECT_EQ(seen.text, QString::fromUtf8("<b>caf\xc3\xa9</b>"));
  EXPECT_EQ(seen.format, Qt::PlainText);

  CloseNextBox(seen);
  front_end_.ShowMessage("Failed to elevate patcher process.", true);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.text, QString("Failed to elevate patcher process."));
}

TEST_F(FrontEndTest, StartUpWithoutConfigurationEndsOnItsMessage) {
  TempDir client;
  const std::string cwd = GetCurrentDir();
  TStartupParams params;
  params.ExePath = client / "vaskpatcher";
  SeenBox seen;
  CloseNextBox(seen);
  EXPECT_EQ(RunStartup(params, front_end_), kStartupFailed);
  SetCurrentDir(cwd);
  EXPECT_EQ(seen.text, QString("Vask Patcher cannot launch without configuration data."));
}

std::string PngBytes(int Width, int Height) {
  QImage picture(Width, Height, QImage::Format_ARGB32);
  picture.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, "PNG"));
  return bytes.toStdString();
}

// The patcher's window while the loop runs, or null.
TVaskForm* OpenWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* form = dynamic_cast<TVaskForm*>(widget);
    if (form != nullptr && form->isVisible()) return form;
  }
  return nullptr;
}

// Once `Box` was dismissed, records the window's size and closes it, trying
// again while the pipeline still holds the interface locked. Without a box
// it closes the window all the same after a while, so that the test ends.
void CloseWindowAfterTheBox(const SeenBox& Box, QSize& Size, bool& Seen, int Tries = 2000) {
  QTimer::singleShot(10, [&Box, &Size, &Seen, Tries] {
    TVaskForm* form = OpenWindow();
    const bool waited_enough = Tries <= 0;
    if (form == nullptr ||
        ((!Box.seen || QApplication::activeModalWidget() != nullptr) && !waited_enough)) {
      CloseWindowAfterTheBox(Box, Size, Seen, Tries - 1);
      return;
    }
    Size = form->size();
    Seen = true;
    if (!form->close()) CloseWindowAfterTheBox(Box, Size, Seen, Tries - 1);
  });
}

struct BackgroundCase {
  const char* name;
  const char* background;  // the Background option
  bool in_archive;         // whether that file is in the archive
  const char* bytes;       // its bytes, or null for a real PNG picture
};

TEST_F(FrontEndTest, ABackgroundWithoutAPictureIsToldAndTheWindowStaysAtItsControlsSize) {
  const std::string cwd = GetCurrentDir();
  for (const BackgroundCase& row :
       {BackgroundCase{"bytes that do not decode", "bg.png", true, "not a picture"},
        BackgroundCase{"another extension", "bg.gif", true, nullptr},
        BackgroundCase{"missing from the archive", "bg.png", false, nullptr}}) {
    SCOPED_TRACE(row.name);
    TempDir client;
    ConfArchiveWriter skin;
    // A button whose far corner lies beyond the smallest window.
    skin.Add("config.ini", std::string("[Config:Main]\nStatusFile='vask.dat'\n"
                                       "[Config:Window]\nStyle='none' Background='") +
                               row.background +
                               "'\n[Button:Start]\nDefault='b.png' Left=400 Top=250\n");
    skin.Add("Scripts/main.js", "var started = true;\n");
    skin.Add("b.png", PngBytes(40, 30));
    if (row.in_archive) skin.Add(row.background, row.bytes ? row.bytes : PngBytes(100, 50));
    MemoryStream bytes;
    ASSERT_TRUE(skin.WriteTo(bytes).ok());
    client.Write("skin.conf", bytes.data());
    TStartupParams params;
    params.ExePath = client / "vaskpatcher";
    params.ConfigArchive = client / "skin.conf";

    SeenBox seen;
    CloseNextBox(seen);
    QSize size;
    bool window_seen = false;
    if (row.in_archive) CloseWindowAfterTheBox(seen, size, window_seen);
    const int exit_code = RunStartup(params, front_end_);
    SetCurrentDir(cwd);
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.text.toStdString(), "Can not load background image.");
    if (row.in_archive) {
      // The player dismissed the notice and went on with the window.
      EXPECT_EQ(exit_code, 0);
      EXPECT_TRUE(window_seen);
      EXPECT_EQ(size, QSize(440, 280));
    } else {
      EXPECT_EQ(exit_code, kStartupFailed);
    }
  }
}

}  // namespace
}  // namespace vask::test
