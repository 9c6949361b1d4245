#include "ui/vask_timer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vask {
namespace {

// The window's timers as a set of running ids.
class RecordingTimers final : public TTimerService {
 public:
  void StartTimer(uintptr_t ID, unsigned Elapse) override {
    EXPECT_TRUE(running.insert(ID).second) << "timer " << ID << " started twice";
    last_elapse = Elapse;
  }
  void StopTimer(uintptr_t ID) override {
    EXPECT_EQ(running.erase(ID), 1u) << "timer " << ID << " was not running";
  }
  std::set<uintptr_t> running;
  unsigned last_elapse = 0;
};

// A callback owner that keeps running for a set number of ticks.
struct Counter {
  int ticks = 0;
  int keep_for = 1000;
  std::vector<uintptr_t> seen;
  bool OnTick(uintptr_t id) {
    seen.push_back(id);
    // True keeps the timer running: with keep_for 3, ticks 1 and 2 return true and tick 3 returns
    // false.
    return ++ticks < keep_for;
  }
  bool Other(uintptr_t) { return true; }
};

TEST(VaskTimerTest, IdsStartAtOneAndOnlyTheHighestIsReused) {
  RecordingTimers window;
  TVaskTimer timers(window);
  Counter c;
  const TTimerFunction f = BindTimer<&Counter::OnTick>(c);
  EXPECT_EQ(timers.Add(10, f), 1u);
  EXPECT_EQ(timers.Add(20, f), 2u);
  EXPECT_EQ(timers.Add(30, f), 3u);
  EXPECT_EQ(window.last_elapse, 30u);
  timers.Kill(3);
  EXPECT_EQ(timers.Add(30, f), 3u);
  // Freeing 3, the highest id, lets the next Add return 3 again. Freeing 2 while 3 is in use
  // leaves a gap, so the next Add returns 4.
  timers.Kill(2);
  EXPECT_EQ(timers.Add(20, f), 4u) << "a gap below the highest id stays";
  EXPECT_EQ(window.running, (std::set<uintptr_t>{1, 3, 4}));
  timers.Kill(99);  // unknown: nothing happens
  EXPECT_EQ(timers.HighestID(), 4u);
}

TEST(VaskTimerTest, CallbacksDecideWhetherTheyKeepRunning) {
  RecordingTimers window;
  Counter once;
  once.keep_for = 1;
  Counter three;
  three.keep_for = 3;
  {
    // An inner scope ends the timers' life before the last check. The window and the counters are
    // declared outside it because they must outlive them.
    TVaskTimer timers(window);
    const uintptr_t a = timers.Add(5, BindTimer<&Counter::OnTick>(once));
    const uintptr_t b = timers.Add(5, BindTimer<&Counter::OnTick>(three));
    // Five rounds give one call for `once` and three for `three`; ticks for a stopped id call
    // nothing.
    for (int i = 0; i < 5; ++i) {
      timers.Tick(a);
      timers.Tick(b);
    }
    timers.Tick(42);  // never added: calls nothing
    EXPECT_EQ(once.seen, (std::vector<uintptr_t>{a}));
    EXPECT_EQ(three.seen, (std::vector<uintptr_t>{b, b, b}));
    EXPECT_FALSE(timers.Exists(BindTimer<&Counter::OnTick>(once)));
    EXPECT_TRUE(window.running.empty());
    // 1 stopped first, below the highest: a gap; then 2 gave its id back.
    EXPECT_EQ(timers.HighestID(), 1u);

    const uintptr_t c = timers.Add(5, BindTimer<&Counter::Other>(once));
    EXPECT_EQ(c, 2u);
    EXPECT_TRUE(timers.Exists(BindTimer<&Counter::Other>(once)));
    EXPECT_FALSE(timers.Exists(BindTimer<&Counter::OnTick>(once))) << "same object, other method";
    EXPECT_FALSE(timers.Exists(BindTimer<&Counter::Other>(three))) << "same method, other object";
    EXPECT_EQ(window.running, (std::set<uintptr_t>{c}));
  }
  EXPECT_TRUE(window.running.empty()) << "destruction stops what still runs";
}

TEST(VaskTimerTest, ACallbackMayKillItselfAndReturnFalse) {
  RecordingTimers window;
  TVaskTimer timers(window);
  struct SelfKiller {
    TVaskTimer* timers = nullptr;
    int ticks = 0;
    bool OnTick(uintptr_t id) {
      ++ticks;
      // The false below asks for a stop that Kill has already made. Stopping the window's timer
      // again would fail in StopTimer.
      timers->Kill(id);
      return false;
    }
  } killer;
  killer.timers = &timers;
  const uintptr_t id = timers.Add(1, BindTimer<&SelfKiller::OnTick>(killer));
  timers.Tick(id);
  timers.Tick(id);
  EXPECT_EQ(killer.ticks, 1);
  EXPECT_TRUE(window.running.empty());
}

}  // namespace
}  // namespace vask
