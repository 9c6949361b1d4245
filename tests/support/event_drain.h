// Serving an event thread's hand-offs on the test's thread until every
// event posted so far has run. An empty queue does not say that: the event
// thread may hold the last item it took, not yet handed over. A marker
// pushed behind the events does, because the thread runs items one at a
// time in push order.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "support/patience.h"

namespace vask::test {

// The main thread (the one that made `invoker`) serves hand-offs until what
// was queued before the call, and whatever handlers queued meanwhile, has
// run. False when `patience` ran out first.
inline bool DrainEvents(TThreadQueueList& queue, LoopInvoker& invoker,
                        std::chrono::milliseconds patience = kPatience) {
  class Marker final : public TQueueEvent {
   public:
    explicit Marker(std::shared_ptr<bool> ran) : fRan(std::move(ran)) { fThreadSafe = false; }
    void Execute() override { *fRan = true; }

   private:
    std::shared_ptr<bool> fRan;  // outlives a wait that gave up
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // A handler may queue further events, behind the marker: another marker
  // goes behind those, until one is the only hand-off of its round.
  for (int handed_over = 0; handed_over != 1;) {
    const auto ran = std::make_shared<bool>(false);  // set on this thread
    queue.Push(std::make_unique<Marker>(ran));
    for (handed_over = 0; !*ran;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (invoker.RunPending(std::chrono::milliseconds(10))) ++handed_over;
    }
  }
  return true;
}

}  // namespace vask::test
