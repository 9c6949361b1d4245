#include "ui/window_shape.h"

#include <algorithm>

namespace vask {

std::vector<TWindowStrip> BitmapWindowStrips(int Width, int Height,
                                             const std::function<uint32_t(int, int)>& Pixel) {
  std::vector<TWindowStrip> strips;
  if (Width <= 0 || Height <= 0) return strips;
  const uint32_t key = Pixel(0, 0);
  for (int x = 0; x < Width; ++x) {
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
  TWindowSize size = kMinimumWindowSize;
  for (const TWindowRect& control : Controls) {
    if (control.Width <= 0 || control.Height <= 0) continue;
    size.Width = std::max(size.Width, control.Left + control.Width);
    size.Height = std::max(size.Height, control.Top + control.Height);
  }
  return size;
}

TWindowPoint CentredWindowPosition(const TWindowRect& Screen, TWindowSize Size) {
  return {Screen.Left + (Screen.Width - Size.Width) / 2,
          Screen.Top + (Screen.Height - Size.Height) / 2};
}

}  // namespace vask
