// Where an archive's new bytes may go: never over an extent the table on
// disk refers to.
#include "storage/free_room.h"

#include <gtest/gtest.h>

namespace vask {
namespace {

TEST(FreeRoomTest, GapsBetweenUsedExtentsAreTakenSmallestFirstThenTheEnd) {
  TFreeRoom room;
  // Header to 46; used 46-100, 150-160, 300-400 (given out of order and
  // overlapping); a file of 400 bytes. Gaps: 100-150 (50), 160-300 (140).
  room.Reset({{300, 400}, {46, 100}, {150, 160}, {60, 90}}, 46, 400);
  EXPECT_EQ(room.GapBytes(), 190u);
  EXPECT_EQ(room.Take(40), 100u);   // the 50-byte gap fits it best
  EXPECT_EQ(room.Take(100), 160u);  // the 140-byte gap
  EXPECT_EQ(room.Take(40), 260u);   // what is left of it
  EXPECT_EQ(room.Take(20), 400u);   // nothing left that holds 20: the end
  EXPECT_EQ(room.Take(8), 140u);    // the 10 bytes left of the first gap
  EXPECT_EQ(room.End(), 420u);
  EXPECT_EQ(room.Take(0), 420u) << "nothing taken for nothing";
}

TEST(FreeRoomTest, UnreferencedBytesAtTheEndOfTheFileAreAGap) {
  TFreeRoom room;
  room.Reset({{46, 100}}, 46, 180);
  EXPECT_EQ(room.Take(80), 100u);
  EXPECT_EQ(room.Take(1), 180u);
}

TEST(FreeRoomTest, NothingBeforeTheFloorIsEverFree) {
  TFreeRoom room;
  room.Reset({}, 46, 46);
  EXPECT_EQ(room.GapBytes(), 0u);
  EXPECT_EQ(room.Take(10), 46u);
  room.Reset({{100, 120}}, 46, 120);
  EXPECT_EQ(room.Take(54), 46u);
}

}  // namespace
}  // namespace vask
