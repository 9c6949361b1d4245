/*
 * Checks how a window fades while the mouse holds it, and how it follows the pointer. TDragFade is
 * driven through Press, Move and Release and takes its steps from a timer registry. The registry
 * starts and stops timers on a fake window, and the tests fire those by hand with TickAll, so no
 * time passes. Each new alpha value arrives through a callback that collects it in a list.
 */
#include "ui/drag_fade.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace vask {
namespace {

// Stands in for the window's timers. Running IDs form a set, so starting the same ID again does
// not count twice.
class Timers final : public TTimerService {
 public:
  void StartTimer(uintptr_t ID, unsigned Elapse) override {
    running.insert(ID);
    elapse = Elapse;
  }
  void StopTimer(uintptr_t ID) override { running.erase(ID); }
  std::set<uintptr_t> running;
  unsigned elapse = 0;
};

class DragFadeTest : public testing::Test {
 protected:
  TDragFade& Make(bool drag, bool fade) {
    fade_ = std::make_unique<TDragFade>(registry_, drag, fade,
                                        [this](int alpha) { alphas_.push_back(alpha); });
    return *fade_;
  }
  // Runs every running timer once, as the window's timer messages would.
  void TickAll() {
    // A copy, because a tick may stop its timer and so erase it from the set during the loop.
    const std::set<uintptr_t> ids = window_.running;
    for (uintptr_t id : ids) registry_.Tick(id);
  }

  Timers window_;
  TVaskTimer registry_{window_};
  std::vector<int> alphas_;
  // Declared last and so destroyed first, while the registry and the list its callback writes to
  // still exist.
  std::unique_ptr<TDragFade> fade_;
};

TEST_F(DragFadeTest, HoldingFadesTo145AndReleasingComesBackTo255) {
  TDragFade& fade = Make(true, true);
  fade.Press(true, 0, 0);
  EXPECT_EQ(window_.running.size(), 1u);
  EXPECT_EQ(window_.elapse, 3u);
  for (int i = 0; i < 30; ++i) TickAll();
  EXPECT_EQ(fade.Alpha(), 145);
  // Each tick takes 10 off the starting 255: 245, 235 and so on to 145 are 11 values. The other 19
  // ticks report nothing.
  EXPECT_EQ(alphas_.size(), 11u) << "245 down to 145, then it rests";
  EXPECT_EQ(window_.running.size(), 1u) << "the step keeps running while held";

  fade.Release();
  alphas_.clear();
  for (int i = 0; i < 30; ++i) TickAll();
  EXPECT_EQ(alphas_, (std::vector<int>{155, 165, 175, 185, 195, 205, 215, 225, 235, 245, 255}));
  EXPECT_TRUE(window_.running.empty()) << "at 255 the step stops";
  EXPECT_FALSE(registry_.Exists(BindTimer<&TDragFade::FadeStep>(fade)));
}

TEST_F(DragFadeTest, AWindowClosedMidFadeLeavesNoTimerBehind) {
  Make(true, true).Press(true, 0, 0);
  fade_.reset();
  EXPECT_TRUE(window_.running.empty());
  registry_.Tick(1);  // a last tick already on its way calls nothing
}

TEST_F(DragFadeTest, ASecondPressDuringTheFadeInAddsNoSecondStep) {
  TDragFade& fade = Make(true, true);
  fade.Press(true, 0, 0);
  // Three steps down reach 225, and one step after the release gives 235. The second press thus
  // comes while the step is still running.
  for (int i = 0; i < 3; ++i) TickAll();
  fade.Release();
  TickAll();
  fade.Press(true, 0, 0);
  EXPECT_EQ(window_.running.size(), 1u);
  EXPECT_TRUE(fade.Fading());
}

struct PressCase {
  const char* name;
  bool drag, fade, left_alone;
  bool moves, fades;
};

TEST_F(DragFadeTest, OnlyAPlainLeftButtonDragsAndFades) {
  const std::vector<PressCase> cases = {
      {"LeftDragsAndFades", true, true, true, true, true},
      {"WithAModifierNeither", true, true, false, false, false},
      {"DragOffStillFades", false, true, true, false, true},
      {"FadeOffStillDrags", true, false, true, true, false},
  };
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.name);
    window_.running.clear();
    TDragFade& fade = Make(c.drag, c.fade);
    fade.Press(c.left_alone, 10, 20);
    int left = 100, top = 200;
    // Pressed at 10,20 and moved to 15,27, the pointer went 5 right and 7 down, so 100,200 becomes
    // 105,207.
    EXPECT_EQ(fade.Move(c.left_alone, 15, 27, left, top), c.moves);
    if (c.moves) {
      EXPECT_EQ(left, 105);
      EXPECT_EQ(top, 207);
    }
    EXPECT_EQ(fade.Fading(), c.fades);
    EXPECT_EQ(window_.running.size(), c.fades ? 1u : 0u);
    fade.Release();
    // More than the 11 steps needed to return to 255, so the fade has ended before the object is
    // destroyed.
    for (int i = 0; i < 30; ++i) TickAll();
    fade_.reset();
  }
}

}  // namespace
}  // namespace vask
