// A window's repeating timers: each has an id, an interval and a callback
// that says after every tick whether it keeps running. The window forwards
// its timer ticks here; everything runs on the main thread.
//
// Ids start at 1. Removing the timer with the highest id makes that id free
// again at once; removing a lower one leaves a gap that is not filled.
//
// Ownership: the window owns the registry and the timer service it drives;
// the registry stops every timer it still holds when it is destroyed.
#pragma once

#include <cstdint>
#include <map>

namespace vask {

// A bound method: `Method(Object, ID)` returns true to keep the timer.
// Two callbacks are the same when both parts are.
struct TTimerFunction {
  void* Object = nullptr;
  bool (*Method)(void* Object, uintptr_t ID) = nullptr;

  bool operator==(const TTimerFunction&) const = default;
};

// `Bind<&Window::OnFade>(window)`: the method as a timer callback.
template <auto M, typename C>
TTimerFunction BindTimer(C& object) {
  return {&object, [](void* o, uintptr_t id) -> bool { return (static_cast<C*>(o)->*M)(id); }};
}

// The platform's timers of one window, started and stopped by id.
class TTimerService {
 public:
  virtual ~TTimerService() = default;
  virtual void StartTimer(uintptr_t ID, unsigned Elapse) = 0;
  virtual void StopTimer(uintptr_t ID) = 0;
};

class TVaskTimer {
 public:
  explicit TVaskTimer(TTimerService& AHandle) : fHandle(AHandle) {}
  TVaskTimer(const TVaskTimer&) = delete;
  TVaskTimer& operator=(const TVaskTimer&) = delete;
  ~TVaskTimer();

  // Starts a timer of `Elapse` milliseconds; returns its id.
  uintptr_t Add(unsigned Elapse, TTimerFunction TimerFunc);
  // Whether `TimerFunc` is held under any id.
  bool Exists(const TTimerFunction& TimerFunc) const;
  // Stops the timer `ID`; an unknown id does nothing.
  void Kill(uintptr_t ID);
  // One tick of timer `ID`: runs its callback, and stops the timer when the
  // callback says so. Unknown ids are ignored.
  void Tick(uintptr_t ID);

  uintptr_t HighestID() const { return fHighestID; }

 private:
  TTimerService& fHandle;
  std::map<uintptr_t, TTimerFunction> fSlots;
  uintptr_t fHighestID = 0;
};

}  // namespace vask
