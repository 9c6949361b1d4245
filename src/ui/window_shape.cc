/*
 * Works out the window's shape, size and place by integer arithmetic alone. The functions share no
 * state, and pixels come through a callback, so no toolkit type is needed.
 */
#include "ui/window_shape.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vask {

std::vector<TWindowStrip> BitmapWindowStrips(int Width, int Height,
                                             const std::function<uint32_t(int, int)>& Pixel) {
  std::vector<TWindowStrip> strips;
  if (Width <= 0 || Height <= 0) return strips;
  const uint32_t key = Pixel(0, 0);
  for (int x = 0; x < Width; ++x) {
    // -1 means no run is open. A column of key, other, other, key opens at 1 and gives the strip
    // {x, 1, 3}.
    int start = -1;
    for (int y = 0; y < Height; ++y) {
      const bool opaque = Pixel(x, y) != key;
      if (opaque && start < 0) start = y;
      if (!opaque && start >= 0) {
        strips.push_back({x, start, y});
        start = -1;
      }
    }
    // A run that reaches the bottom keeps its last row.
    if (start >= 0) strips.push_back({x, start, Height});
  }
  return strips;
}

TWindowSize ControlsWindowSize(const std::vector<TWindowRect>& Controls) {
  // Wide enough that a control placed near the end of int does not overflow.
  int64_t width = kMinimumWindowSize.Width;
  int64_t height = kMinimumWindowSize.Height;
  for (const TWindowRect& control : Controls) {
    if (control.Width <= 0 || control.Height <= 0) continue;
    // A control at left 300 with width 100 widens the minimum of 320 to 400.
    width = std::max(width, int64_t{control.Left} + control.Width);
    height = std::max(height, int64_t{control.Top} + control.Height);
  }
  constexpr int64_t kLargest = std::numeric_limits<int>::max();
  return {static_cast<int>(std::min(width, kLargest)),
          static_cast<int>(std::min(height, kLargest))};
}

TWindowPoint CentredWindowPosition(const TWindowRect& Screen, TWindowSize Size) {
  // For a screen at left 100, 1000 wide, a window of 1101 gives 100 + (-101 / 2) = 50.
  return {Screen.Left + (Screen.Width - Size.Width) / 2,
          Screen.Top + (Screen.Height - Size.Height) / 2};
}

}  // namespace vask
