// Which of its pictures a skinned button shows, as the pointer enters,
// leaves, presses and releases, and as the button is enabled or disabled:
// the rule every front end follows, apart from how it draws.
//
// Ownership: a value held by the button. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vask {

class TButtonLook {
 public:
  enum class TSlot : uint8_t { kNormal, kHover, kDown, kDisabled };

  // Whether a slot holds a picture. A slot without one shows nothing.
  void SetPresent(TSlot Slot, bool Present) { fPresent[Index(Slot)] = Present; }
  bool Present(TSlot Slot) const { return fPresent[Index(Slot)]; }

  // The slot on screen now.
  TSlot Shown() const { return fShown; }
  bool Enabled() const { return fEnabled; }

  // A new normal picture (and disabled one): shown at once, or the
  // disabled one while the button is disabled.
  void NormalChanged() { fShown = fEnabled ? TSlot::kNormal : TSlot::kDisabled; }
  // The normal picture when enabled, the disabled one otherwise; pointer
  // movement changes nothing while disabled.
  void SetEnabled(bool Enabled) {
    fEnabled = Enabled;
    fPressed = false;
    NormalChanged();
  }
  void Enter() { ShowIf(TSlot::kHover); }
  void Leave() { ShowIf(TSlot::kNormal); }
  // Any button pressed over the button.
  void Press() {
    if (!fEnabled) return;
    fPressed = true;
    ShowIf(TSlot::kDown);
  }
  // A release; true when it completes a click: the left button, released
  // over the button after a press on it. The caller runs the click action
  // last, since it may close the window.
  bool Release(bool LeftButtonInside) {
    if (!fEnabled) return false;
    ShowIf(TSlot::kHover);
    const bool click = fPressed && LeftButtonInside;
    fPressed = false;
    if (click) ShowIf(TSlot::kNormal);
    return click;
  }

 private:
  static size_t Index(TSlot Slot) { return static_cast<size_t>(Slot); }
  void ShowIf(TSlot Slot) {
    if (fEnabled && Present(Slot)) fShown = Slot;
  }

  std::array<bool, 4> fPresent{};
  TSlot fShown = TSlot::kNormal;
  bool fEnabled = true;
  bool fPressed = false;
};

}  // namespace vask
