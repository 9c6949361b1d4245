#include "ui/window_shape.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/case_name.h"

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

struct ControlsCase {
  std::string name;
  std::vector<TWindowRect> controls;
  TWindowSize expected;
};

class ControlsWindowSizeTest : public testing::TestWithParam<ControlsCase> {};

TEST_P(ControlsWindowSizeTest, ShowsEveryControlWhole) {
  EXPECT_EQ(ControlsWindowSize(GetParam().controls), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlsWindowSizeTest,
    testing::Values(
        ControlsCase{"NoControlsTheMinimum", {}, {320, 200}},
        ControlsCase{"SmallControlsTheMinimum", {{10, 10, 50, 20}, {100, 150, 40, 40}}, {320, 200}},
        // The right edge of one control and the bottom edge of another.
        ControlsCase{
            "FarthestEdges", {{400, 10, 100, 20}, {5, 380, 30, 40}, {0, 0, 10, 10}}, {500, 420}},
        ControlsCase{"OneDimensionBeyondTheMinimum", {{0, 0, 640, 10}}, {640, 200}},
        // A control partly left of or above the window needs no more room.
        ControlsCase{"NegativePositions", {{-50, -50, 400, 260}}, {350, 210}},
        // A button without a picture has no size and shows nothing.
        ControlsCase{"EmptyControlsIgnored", {{900, 900, 0, 0}, {700, 10, 0, 30}}, {320, 200}},
        // A skin may place a control anywhere an int reaches.
        ControlsCase{"FarEdgeBeyondInt",
                     {{std::numeric_limits<int>::max() - 10, 0, 40, 30}},
                     {std::numeric_limits<int>::max(), 200}}),
    test::CaseName());

struct CentreCase {
  std::string name;
  TWindowRect screen;
  TWindowSize window;
  TWindowPoint expected;
};

class CentredWindowPositionTest : public testing::TestWithParam<CentreCase> {};

TEST_P(CentredWindowPositionTest, CentresWithinTheScreenOnItsOrigin) {
  EXPECT_EQ(CentredWindowPosition(GetParam().screen, GetParam().window), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentredWindowPositionTest,
    testing::Values(
        CentreCase{"AtTheOrigin", {0, 0, 1920, 1080}, {400, 300}, {760, 390}},
        // Halves truncate: 1920 - 301 = 1619 gives 809.
        CentreCase{"OddDifferenceTruncates", {0, 0, 1920, 1080}, {301, 151}, {809, 464}},
        // The primary screen right of another, as on many two-screen desks.
        CentreCase{"ScreenRightOfAnother", {1920, 0, 1280, 1024}, {400, 300}, {2360, 362}},
        // Left of and above the desktop's origin: negative coordinates.
        CentreCase{"ScreenLeftAndAbove", {-1280, -200, 1280, 1024}, {400, 300}, {-840, 162}},
        // An available area that a panel shortens at the top.
        CentreCase{"AvailableAreaBelowAPanel", {0, 32, 1920, 1048}, {400, 300}, {760, 406}},
        // Larger than the screen: it overhangs both edges alike, and the
        // truncation is toward zero (-101 / 2 is -50).
        CentreCase{"LargerThanTheScreen", {100, 0, 800, 600}, {1000, 701}, {0, -50}}),
    test::CaseName());

}  // namespace
}  // namespace vask
