// Taskbar progress as docks read it: the LauncherEntry signals on the
// session bus, watched with dbus-monitor. Needs a session bus (the test run
// starts a private one with dbus-run-session); skipped without one.
#include "ui/qt/launcher_entry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <string>
#include <vector>

namespace vask::test {
namespace {

struct Update {
  double progress;
  bool visible;
  bool operator==(const Update&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Update& u) {
  return out << "{" << u.progress << ", " << (u.visible ? "shown" : "hidden") << "}";
}

// The updates in dbus-monitor's output, in order.
std::vector<Update> Updates(const QString& Output) {
  std::vector<Update> updates;
  const QRegularExpression progress(R"(string "progress"\s+variant\s+double ([0-9.e+-]+))");
  const QRegularExpression visible(R"(string "progress-visible"\s+variant\s+boolean (true|false))");
  for (const QString& message : Output.split("member=Update").mid(1)) {
    const auto p = progress.match(message);
    const auto v = visible.match(message);
    if (p.hasMatch() && v.hasMatch())
      updates.push_back({p.captured(1).toDouble(), v.captured(1) == "true"});
  }
  return updates;
}

TEST(LauncherEntryTest, ProgressReachesTheSessionBus) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no session bus";
  }
  QProcess monitor;
  monitor.start("dbus-monitor", {"--session", QString("type='signal',interface='") +
                                                  kLauncherEntryInterface + "'"});
  ASSERT_TRUE(monitor.waitForStarted());
  // It says it is listening with its first signal (NameAcquired).
  ASSERT_TRUE(monitor.waitForReadyRead(5000));
  QThread::msleep(100);
  {
    TLauncherEntrySink sink;
    TVaskVirtualProgressbar bar(&sink);
    bar.SetTotalParts(200000);
    bar.SetPartsComplete(50000);
    bar.SetPartsComplete(50000);   // unchanged: nothing sent
    bar.SetPartsComplete(50100);   // a step too small to see: nothing sent
    bar.SetPartsComplete(300000);  // beyond the total: the whole bar
    bar.Finish(true);
  }
  QThread::msleep(300);
  monitor.terminate();
  ASSERT_TRUE(monitor.waitForFinished(5000));
  const std::vector<Update> updates = Updates(QString::fromUtf8(monitor.readAll()));
  // A total arriving (0 of 200000) looks like the marquee: nothing new is sent.
  EXPECT_EQ(updates, (std::vector<Update>{{0.0, true},      // a marquee at first
                                          {0.25, true},     // a quarter
                                          {1.0, true},      // held at the total
                                          {1.0, false}}));  // the end
}

}  // namespace
}  // namespace vask::test
