/*
 * Compresses sample inputs with Deflate, expands them again and compares the bytes; a separate
 * test checks that Crc32 gives one value whether a buffer is fed whole or in pieces. Both parts
 * take their hard-to-compress bytes from Noise, so a failure can be repeated with the same data.
 */
#include "platform/deflate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/crc32.h"
#include "platform/inflate.h"
#include "support/case_name.h"

namespace vask {
namespace {

// The fixed seed makes the bytes the same on each run, since the standard defines what mt19937
// yields; the cast keeps the low eight bits of each draw.
std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct DeflateCase {
  const char* name;
  std::string input;
  int level;
};

class DeflateTest : public testing::TestWithParam<DeflateCase> {};

// What Deflate writes must come back through the bounded inflater byte for
// byte, as a zlib stream (the archives carry its header and check value).
TEST_P(DeflateTest, InflatesBackToTheInput) {
  const DeflateCase& c = GetParam();
  const std::string stream = Deflate(c.input, c.level);
  std::string back;
  const InflateResult inflated =
      InflateToString(stream, InflateFormat::kZlib, c.input.size(), back);
  ASSERT_TRUE(inflated.ok()) << InflateStatusName(inflated.status);
  EXPECT_EQ(back, c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DeflateTest,
    testing::Values(DeflateCase{"Empty", "", kDeflateDefault},
                    DeflateCase{"OneByte", "x", kDeflateBest},
                    DeflateCase{"Repetitive", std::string(3 << 20, 'a'), kDeflateDefault},
                    // Grows a little: more out than in.
                    DeflateCase{"Incompressible", Noise(1 << 20), kDeflateDefault},
                    DeflateCase{"IncompressibleBest", Noise(70000), kDeflateBest}),
    test::CaseName());

TEST(Crc32Test, CarriedOnInPiecesEqualsAllAtOnce) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  const std::string bytes = Noise(100000);
  uint32_t crc = kCrc32Start;
  // 4099 does not divide 100000: 24 full pieces reach 98376, and substr cuts the last one to the
  // remaining 1624 bytes.
  for (size_t at = 0; at < bytes.size(); at += 4099) {
    const std::string_view piece = std::string_view(bytes).substr(at, 4099);
    crc = Crc32(crc, piece.data(), piece.size());
  }
  EXPECT_EQ(crc, Crc32(bytes));
}

}  // namespace
}  // namespace vask
