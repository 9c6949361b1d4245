// Adler-32 against zlib's, both ways (vector instructions where the
// processor has them, and the portable code): every length around the
// vector block and the reduction interval, any alignment, bytes that make
// the sums largest, and a value carried on over pieces.
#include "platform/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vask {
namespace {

uint32_t Zlib(uint32_t adler, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(adler32(adler, data, static_cast<uInt>(size)));
}

TEST(Adler32Test, AgreesWithZlibBothWays) {
  std::mt19937 random(5);
  // Room for the longest length at the largest offset.
  std::vector<uint8_t> noise(70000 + 16);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> full(70000 + 16, 0xFF);  // the largest sums before a reduction

  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const size_t n : {5551, 5552, 5553, 5583, 5584, 5585, 11104, 65536, 69990}) {
    lengths.push_back(n);
  }
  for (const auto* bytes : {&noise, &full}) {
    for (const size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{15}}) {
      for (const size_t n : lengths) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " bytes");
        const uint8_t* data = bytes->data() + offset;
        const uint32_t expected = Zlib(kAdler32Start, data, n);
        ASSERT_EQ(Adler32(kAdler32Start, data, n), expected);
        ASSERT_EQ(Adler32Portable(kAdler32Start, data, n), expected);
      }
    }
  }
}

TEST(Adler32Test, CarriesOnOverPieces) {
  std::mt19937 random(6);
  std::vector<uint8_t> bytes(100000);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  const uint32_t whole = Zlib(kAdler32Start, bytes.data(), bytes.size());
  for (const size_t piece : {size_t{1}, size_t{31}, size_t{33}, size_t{5552}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    uint32_t fast = kAdler32Start;
    uint32_t portable = kAdler32Start;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      fast = Adler32(fast, bytes.data() + at, n);
      portable = Adler32Portable(portable, bytes.data() + at, n);
    }
    EXPECT_EQ(fast, whole);
    EXPECT_EQ(portable, whole);
  }
}

}  // namespace
}  // namespace vask
