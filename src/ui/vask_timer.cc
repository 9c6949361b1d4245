/*
 * Keeps a map from timer id to callback in step with a platform timer service, and lets each
 * tick's callback decide whether its timer goes on.
 */
#include "ui/vask_timer.h"

namespace vask {

TVaskTimer::~TVaskTimer() {
  for (const auto& [id, function] : fSlots) fHandle.StopTimer(id);
}

uintptr_t TVaskTimer::Add(unsigned Elapse, TTimerFunction TimerFunc) {
  const uintptr_t id = ++fHighestID;
  fSlots[id] = TimerFunc;
  fHandle.StartTimer(id, Elapse);
  return id;
}

bool TVaskTimer::Exists(const TTimerFunction& TimerFunc) const {
  for (const auto& [id, function] : fSlots) {
    if (function == TimerFunc) return true;
  }
  return false;
}

void TVaskTimer::Kill(uintptr_t ID) {
  if (fSlots.erase(ID) == 0) return;
  fHandle.StopTimer(ID);
  // With ids 1 to 3, removing 3 makes the next Add return 3, while removing 2 makes it return 4.
  if (ID == fHighestID) --fHighestID;
}

void TVaskTimer::Tick(uintptr_t ID) {
  const auto slot = fSlots.find(ID);
  if (slot == fSlots.end()) return;
  // A copy: the callback may add or kill timers, its own included.
  const TTimerFunction function = slot->second;
  if (!function.Method(function.Object, ID)) Kill(ID);
}

}  // namespace vask
