// The window's timers on Qt's object timers: ids of the timer registry are
// mapped to Qt's own, and every tick is handed back by registry id.
#pragma once

#include <QObject>
#include <QTimerEvent>
#include <cstdint>
#include <functional>
#include <map>

#include "ui/vask_timer.h"

namespace vask {

class TQtTimerService final : public QObject, public TTimerService {
 public:
  explicit TQtTimerService(std::function<void(uintptr_t)> OnTick) : fOnTick(std::move(OnTick)) {}

  void StartTimer(uintptr_t ID, unsigned Elapse) override {
    StopTimer(ID);
    const int qt_id = startTimer(static_cast<int>(Elapse), Qt::PreciseTimer);
    if (qt_id == 0) return;
    fQtIds[ID] = qt_id;
    fIds[qt_id] = ID;
  }

  void StopTimer(uintptr_t ID) override {
    const auto found = fQtIds.find(ID);
    if (found == fQtIds.end()) return;
    killTimer(found->second);
    fIds.erase(found->second);
    fQtIds.erase(found);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    const auto found = fIds.find(event->timerId());
    if (found != fIds.end()) fOnTick(found->second);
  }

 private:
  std::function<void(uintptr_t)> fOnTick;
  std::map<uintptr_t, int> fQtIds;
  std::map<int, uintptr_t> fIds;
};

}  // namespace vask
