/*
 * Turns mouse presses and moves into window positions and a timer-driven alpha. Press sets fFading
 * and starts one timer; FadeStep reads the flag at each tick, so Release only has to clear it for
 * the alpha to climb back.
 */
#include "ui/drag_fade.h"

namespace vask {

TDragFade::~TDragFade() {
  if (fTimer.Exists(BindTimer<&TDragFade::FadeStep>(*this))) fTimer.Kill(fStepID);
}

void TDragFade::Press(bool LeftAlone, int X, int Y) {
  if (LeftAlone && fFadeOnDrag) {
    fFading = true;
    const TTimerFunction step = BindTimer<&TDragFade::FadeStep>(*this);
    if (!fTimer.Exists(step)) fStepID = fTimer.Add(kFadeIntervalMs, step);
  }
  // The origin is kept whatever the button: only a left drag moves.
  if (fDragHandling) {
    fDx = X;
    fDy = Y;
  }
}

bool TDragFade::Move(bool LeftAlone, int X, int Y, int& Left, int& Top) const {
  if (!fDragHandling || !LeftAlone) return false;
  Left += X - fDx;
  Top += Y - fDy;
  return true;
}

bool TDragFade::FadeStep(uintptr_t ID) {
  if (fFading) {
    if (fAlpha > kFadeFloor) SetAlpha(fAlpha - kFadeStep);
    return true;
  }
  if (fAlpha < kOpaque) {
    SetAlpha(fAlpha + kFadeStep > kOpaque ? kOpaque : fAlpha + kFadeStep);
    return true;
  }
  // Removed only once opaque, so a press during the climb reuses the running timer.
  fTimer.Kill(ID);
  return false;
}

void TDragFade::SetAlpha(int Alpha) {
  fAlpha = Alpha;
  if (fOnAlpha) fOnAlpha(fAlpha);
}

}  // namespace vask
