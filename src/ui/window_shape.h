// The shape, size and place of the window, apart from the toolkit so that
// every front end makes the same window.
//
// A bitmap background cuts away the pixels of the colour at (0, 0). The
// shape is a set of vertical strips, one per run of other pixels in a
// column, which the toolkit turns into a window mask.
//
// A window whose background gave no picture takes the size its controls
// need. Every window is centred on the primary screen's available area.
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

// A rectangle in pixels: of a control on the window, or of a screen on the
// desktop (whose origin need not be (0, 0)).
struct TWindowRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TWindowRect&) const = default;
};

struct TWindowSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TWindowSize&) const = default;
};

struct TWindowPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TWindowPoint&) const = default;
};

// The smallest size of a window without a background picture that shows
// every control (`Controls`, in the window's coordinates) to its right and
// bottom edges; never below kMinimumWindowSize. A control of no area shows
// nothing and needs no room.
TWindowSize ControlsWindowSize(const std::vector<TWindowRect>& Controls);
inline constexpr TWindowSize kMinimumWindowSize{320, 200};

// The top-left corner that centres a window of `Size` within `Screen`, on
// the screen's own origin; halves are truncated toward zero, so a window
// larger than the screen overhangs it on both sides alike.
TWindowPoint CentredWindowPosition(const TWindowRect& Screen, TWindowSize Size);

// The colour every skin may use for pixels that are always see-through,
// whatever the background's format (red, green and blue all 60).
inline constexpr uint32_t kWindowColourKey = 0x3C3C3C;

}  // namespace vask
