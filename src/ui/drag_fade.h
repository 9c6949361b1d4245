// Dragging a borderless window by its surface, and fading it to partial
// transparency while the left button is held: the decisions, without the
// toolkit. The window forwards its mouse presses, moves and releases, and
// applies the alpha value this reports through `OnAlpha`.
//
// Ownership: the window owns this object and the timer registry it uses;
// the registry must outlive it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/vask_timer.h"

namespace vask {

class TDragFade {
 public:
  static constexpr int kOpaque = 255;
  static constexpr int kFadeStep = 10;
  // The step is taken while the alpha is above this; it rests at 145.
  static constexpr int kFadeFloor = 150;
  static constexpr unsigned kFadeIntervalMs = 3;

  TDragFade(TVaskTimer& Timer, bool DragHandling, bool FadeOnDrag,
            std::function<void(int Alpha)> OnAlpha)
      : fTimer(Timer),
        fDragHandling(DragHandling),
        fFadeOnDrag(FadeOnDrag),
        fOnAlpha(std::move(OnAlpha)) {}
  TDragFade(const TDragFade&) = delete;
  TDragFade& operator=(const TDragFade&) = delete;
  // Stops a fade still running, so the registry never calls a dead object.
  ~TDragFade();

  // A press at X, Y (window coordinates); `LeftAlone`: the left button with
  // no modifier key and not a double click.
  void Press(bool LeftAlone, int X, int Y);
  // A move to X, Y; true with the window's new position in Left, Top when
  // the window is to follow.
  bool Move(bool LeftAlone, int X, int Y, int& Left, int& Top) const;
  // Any button released.
  void Release() { fFading = false; }

  // One fade step; a timer callback (true keeps it running).
  bool FadeStep(uintptr_t ID);

  int Alpha() const { return fAlpha; }
  bool Fading() const { return fFading; }

 private:
  void SetAlpha(int Alpha);

  TVaskTimer& fTimer;
  const bool fDragHandling;
  const bool fFadeOnDrag;
  std::function<void(int)> fOnAlpha;
  bool fFading = false;
  int fAlpha = kOpaque;
  int fDx = 0;
  int fDy = 0;
  uintptr_t fStepID = 0;
};

}  // namespace vask
