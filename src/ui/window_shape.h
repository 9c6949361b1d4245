// The shape of a window whose background is a bitmap: the pixels of the
// colour at (0, 0) are cut away. The shape is a set of vertical strips, one
// per run of other pixels in a column, which the toolkit turns into a
// window mask. Kept apart from the toolkit so that every front end cuts the
// same window.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vask {

// Column X, rows Top up to but not including Bottom.
struct TWindowStrip {
  int X = 0;
  int Top = 0;
  int Bottom = 0;
  bool operator==(const TWindowStrip&) const = default;
};

// `Pixel(x, y)` gives the colour at x, y as 0xRRGGBB. Strips come column by
// column from the left, each column from the top. Every pixel that is not
// the key colour is covered, the bottom row included.
std::vector<TWindowStrip> BitmapWindowStrips(int Width, int Height,
                                             const std::function<uint32_t(int, int)>& Pixel);

// The colour every skin may use for pixels that are always see-through,
// whatever the background's format (red, green and blue all 60).
inline constexpr uint32_t kWindowColourKey = 0x3C3C3C;

}  // namespace vask
