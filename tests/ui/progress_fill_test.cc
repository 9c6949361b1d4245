/*
 * Checks how many pixels of a progress bar are filled for a count out of a total. The count is
 * held within the total, and the fill is width * count / total, rounded down.
 */
#include "ui/progress_fill.h"

#include <gtest/gtest.h>

#include <vector>

namespace vask {
namespace {

struct FillCase {
  const char* name;
  uint32_t total;
  uint32_t parts;
  int width;
  int fill;
  uint32_t parts_after;  // as the bar keeps it
};

TEST(ProgressFillTest, ShowsTheLeftPartInProportion) {
  // 1 of 3 on 100 pixels gives 33. In the huge case the product needs more than 32 bits, and the
  // fill stays one pixel short of 4000. Without a total the count is held at 0.
  const std::vector<FillCase> cases = {
      {"NoTotal", 0, 0, 200, 0, 0},
      {"NoTotalButParts", 0, 7, 200, 0, 0},
      {"Half", 100, 50, 200, 100, 50},
      {"RoundsDown", 3, 1, 100, 33, 1},
      {"Full", 100, 100, 200, 200, 100},
      {"PartsBeyondTotalAreTheTotal", 100, 150, 200, 200, 100},
      {"HugeCountsDoNotOverflow", 4294967295u, 4294967294u, 4000, 3999, 4294967294u},
      {"NoPicture", 100, 50, 0, 0, 50},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProgressFill bar;
    bar.SetWidth(c.width);
    // The total goes first, because a count is cut to the total known at that moment.
    bar.SetTotalParts(c.total);
    bar.SetPartsComplete(c.parts);
    EXPECT_EQ(bar.FillWidth(), c.fill);
    EXPECT_EQ(bar.PartsComplete(), c.parts_after);
  }
}

TEST(ProgressFillTest, AShrinkingTotalPullsTheCountDown) {
  // A download's events: the count reset, the new size, counts, then the
  // next file's smaller size.
  TProgressFill bar;
  bar.SetWidth(300);
  bar.SetTotalParts(1000);
  bar.SetPartsComplete(1000);
  bar.SetPartsComplete(0);
  // The count was reset first. Left at 1000 it would be cut to 600 and show a full bar for a file
  // just begun.
  bar.SetTotalParts(600);
  EXPECT_EQ(bar.FillWidth(), 0);
  bar.SetPartsComplete(300);
  EXPECT_EQ(bar.FillWidth(), 150);
  // The count of 300 falls to 100, which is the whole new total, so all 300 pixels are filled.
  bar.SetTotalParts(100);
  EXPECT_EQ(bar.PartsComplete(), 100u);
  EXPECT_EQ(bar.FillWidth(), 300);
}

}  // namespace
}  // namespace vask
