// The arithmetic of a picture-mode progress bar: how much of the front
// picture shows for a count of parts out of a total. The picture is never
// scaled; the bar shows its left part, this many pixels wide. Kept apart
// from the toolkit so that every front end draws the same bar.
#pragma once

#include <cstdint>

namespace vask {

class TProgressFill {
 public:
  // `Width`: the full width of the fill (the front picture's width).
  void SetWidth(int Width) { fWidth = Width < 0 ? 0 : Width; }
  int Width() const { return fWidth; }

  // A count beyond the total is taken as the total, now and whenever the
  // total shrinks below it.
  void SetPartsComplete(uint32_t Value) { fPartsComplete = Clamped(Value); }
  void SetTotalParts(uint32_t Value) {
    fTotalParts = Value;
    fPartsComplete = Clamped(fPartsComplete);
  }
  uint32_t PartsComplete() const { return fPartsComplete; }
  uint32_t TotalParts() const { return fTotalParts; }

  // The width of the front picture's visible part: the whole width times
  // parts over total, rounded down; 0 without a total.
  int FillWidth() const {
    if (fTotalParts == 0) return 0;
    return static_cast<int>(static_cast<uint64_t>(fPartsComplete) * static_cast<uint64_t>(fWidth) /
                            fTotalParts);
  }

 private:
  uint32_t Clamped(uint32_t Value) const { return Value > fTotalParts ? fTotalParts : Value; }

  int fWidth = 0;
  uint32_t fPartsComplete = 0;
  uint32_t fTotalParts = 0;
};

}  // namespace vask
