// The window's front end: its message boxes, and start-up ending on one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

#include "app/qt_front_end.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace vask::test
