// Integers in the archives' byte order: every width against bytes written out
// by hand, with the high bit set in each byte so that a sign extension or a
// swapped pair shows, read from an odd address.
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vask {
namespace {

// "\x01\x82\x03\x84\x85\x06\x87\x88" after a byte that makes every field odd.
const std::string kBytes("\xFF\x01\x82\x03\x84\x85\x06\x87\x88", 9);
const unsigned char* Field() { return reinterpret_cast<const unsigned char*>(kBytes.data()) + 1; }

TEST(ByteOrderTest, LoadsLeastSignificantByteFirst) {
  EXPECT_EQ(LoadLE16(Field()), 0x8201u);
  EXPECT_EQ(LoadLE32(Field()), 0x84038201u);
  EXPECT_EQ(LoadLE64(Field()), 0x8887068584038201u);
  EXPECT_EQ(LoadBE64(Field()), 0x0182038485068788u);
}

TEST(ByteOrderTest, StoresAndAppendsTheSameBytesTheLoadsRead) {
  // Guard bytes on both sides show a store that writes too far.
  unsigned char out[10] = {0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
  const auto written = [&out](size_t count) {
    return std::string(reinterpret_cast<char*>(out) + 1, count);
  };
  StoreLE16(out + 1, 0x8201u);
  EXPECT_EQ(written(2), kBytes.substr(1, 2));
  EXPECT_EQ(out[3], 0);
  StoreLE32(out + 1, 0x84038201u);
  EXPECT_EQ(written(4), kBytes.substr(1, 4));
  EXPECT_EQ(out[5], 0);
  StoreLE64(out + 1, 0x8887068584038201u);
  EXPECT_EQ(written(8), kBytes.substr(1));
  StoreBE64(out + 1, 0x0182038485068788u);
  EXPECT_EQ(written(8), kBytes.substr(1));
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(out[9], 0x55);

  std::string appended = "kept";
  AppendLE16(appended, 0x8201u);
  AppendLE32(appended, 0x84038201u);
  AppendLE64(appended, 0x8887068584038201u);
  EXPECT_EQ(appended, "kept" + kBytes.substr(1, 2) + kBytes.substr(1, 4) + kBytes.substr(1));
}

TEST(ByteOrderTest, ExtremesRoundTrip) {
  for (const uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0x80}, ~uint64_t{0},
                               uint64_t{0x8000000000000000u}, uint64_t{0x00FF00FF00FF00FFu}}) {
    SCOPED_TRACE(value);
    unsigned char bytes[8];
    StoreLE64(bytes, value);
    EXPECT_EQ(LoadLE64(bytes), value);
    StoreBE64(bytes, value);
    EXPECT_EQ(LoadBE64(bytes), value);
    StoreLE32(bytes, static_cast<uint32_t>(value));
    EXPECT_EQ(LoadLE32(bytes), static_cast<uint32_t>(value));
    StoreLE16(bytes, static_cast<uint16_t>(value));
    EXPECT_EQ(LoadLE16(bytes), static_cast<uint16_t>(value));
  }
}

}  // namespace
}  // namespace vask
