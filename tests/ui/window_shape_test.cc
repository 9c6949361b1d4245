#include "ui/window_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vask {
namespace {

// A picture drawn in text: '.' and '#' are two colours; the key is
// whichever the top-left pixel has.
std::vector<TWindowStrip> Strips(const std::vector<std::string>& rows) {
  return BitmapWindowStrips(
      static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
      [&rows](int x, int y) -> uint32_t {
        return rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '.' ? 0xFF00FF : 0x123456;
      });
}

TEST(WindowShapeTest, EveryPixelNotOfTheCornerColourIsCovered) {
  EXPECT_EQ(Strips({".#.",  //
                    "##.",  //
                    ".#.",  //
                    "..#"}),
            (std::vector<TWindowStrip>{{0, 1, 2}, {1, 0, 3}, {2, 3, 4}}));
  // Runs broken by the key colour give one strip each; the bottom row of
  // the picture belongs to the window like any other.
  EXPECT_EQ(Strips({".", "#", ".", "#", "#"}), (std::vector<TWindowStrip>{{0, 1, 2}, {0, 3, 5}}));
}

TEST(WindowShapeTest, TheCornerDecidesTheKey) {
  // An opaque corner makes its own colour the key: a picture without any
  // other colour has no shape at all, and one of '.' pixels elsewhere keeps
  // those.
  EXPECT_TRUE(Strips({"##", "##"}).empty());
  EXPECT_EQ(Strips({"#.", "##"}), (std::vector<TWindowStrip>{{1, 0, 1}}));
  EXPECT_TRUE(BitmapWindowStrips(0, 5, [](int, int) { return 0u; }).empty());
}

}  // namespace
}  // namespace vask
