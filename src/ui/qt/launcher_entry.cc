/*
 * Turns the patcher's progress into LauncherEntry signals on the session bus. SetState and
 * SetValue each update their own field and pass the fraction and visibility to Send, which
 * compares them with what it last recorded and drops repeats.
 */
#include "ui/qt/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace vask {

void TLauncherEntrySink::SetState(TState State) {
  fState = State;
  // The interface has no moving marquee: an empty bar stands for it.
  if (State == TState::kIndeterminate) fProgress = 0.0;
  Send(fProgress, State != TState::kNone);
}

void TLauncherEntrySink::SetValue(uint32_t Done, uint32_t Total) {
  // With a total of 0 there is no fraction to compute, so the last one stays.
  if (Total == 0) return;
  fProgress = static_cast<double>(Done) / static_cast<double>(Total);
  Send(fProgress, fState != TState::kNone);
}

void TLauncherEntrySink::Send(double Progress, bool Visible) {
  const auto permille = static_cast<int>(Progress * 1000.0);
  // Truncation makes the steps: 1 of 3 and 3334 of 10000 both give 333, so the second sends
  // nothing unless the visibility changed.
  if (permille == fShownPermille && Visible == fShownVisible) return;
  fShownPermille = permille;
  fShownVisible = Visible;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kLauncherEntryPath),
                                                   QString::fromLatin1(kLauncherEntryInterface),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), Progress);
  properties.insert(QStringLiteral("progress-visible"), Visible);
  signal << QString::fromLatin1(kLauncherEntryApp) << properties;
  bus.send(signal);
}

}  // namespace vask
