/*
 * Checks a cipher that changes bytes in place, in blocks of eight. The single pieces come first
 * (block transform, byte substitution, shuffle, cycle length), then the whole-buffer modes and the
 * name coding. The mode tests encipher or decipher one copy of some random bytes and keep another,
 * and Fates compares the two to tell what became of each whole block. Which blocks are touched
 * depends on the buffer's size, so the expected block numbers are tied to exact sizes. Seeds are
 * fixed, so a failure repeats.
 */
#include "storage/grf_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace vask::grf_cipher {
namespace {

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on any platform; the
// cast keeps the low eight bits of each number.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Reads two digits per byte. A last odd digit is dropped by the loop condition, and std::stoi
// throws on a pair that is not hexadecimal.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(GrfCipherTest, BlockTransformIsItsOwnInverseAndChangesTheBlock) {
  const std::vector<uint8_t> original = RandomBytes(8 * 64, 7);
  std::vector<uint8_t> bytes = original;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    TransformBlock(bytes.data() + i);
    // Checked between the two calls: a transform that did nothing would also pass the final
    // comparison.
    EXPECT_NE(std::vector<uint8_t>(bytes.begin() + i, bytes.begin() + i + 8),
              std::vector<uint8_t>(original.begin() + i, original.begin() + i + 8));
    TransformBlock(bytes.data() + i);
  }
  EXPECT_EQ(bytes, original);
}

// A zlib stream of 74 bytes as another tool enciphered it, in both modes: at
// 16 bytes both modes transform the two blocks and nothing else.
TEST(GrfCipherTest, DecipherMatchesAnArchiveEncipheredByAnotherTool) {
  const std::vector<uint8_t> plain = FromHex("789c2b492d2e5128a10601001a1d1c01");
  // Bit 2 asks for the mixed mode and bit 4 for the header-only mode, so 3 and 5 try one each and
  // 6 sets both.
  for (const uint8_t flags : {3, 5, 6}) {
    SCOPED_TRACE(flags);
    std::vector<uint8_t> bytes = FromHex("29c86e482c7f517cf44245005e181955");
    DecipherEntry(bytes.data(), bytes.size(), flags);
    EXPECT_EQ(bytes, plain);
  }
}

TEST(GrfCipherTest, SubstitutionIsAnInvolutionOverTheSevenPairs) {
  const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77},
                                                          {0x60, 0xFF}, {0x6C, 0x80}, {0xB9, 0xC0},
                                                          {0xEB, 0xFE}};
  std::set<int> paired;
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(Substitute(a), b);
    EXPECT_EQ(Substitute(b), a);
    paired.insert(a);
    paired.insert(b);
  }
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int v = 0; v < 256; ++v) {
    const auto byte = static_cast<uint8_t>(v);
    EXPECT_EQ(Substitute(Substitute(byte)), byte);
    if (!paired.contains(v)) {
      EXPECT_EQ(Substitute(byte), byte) << v;
    }
  }
}

TEST(GrfCipherTest, ShuffleMovesBytesAndEncipherUndoesIt) {
  const std::array<uint8_t, 8> in = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00};
  std::array<uint8_t, 8> block = in;
  ShuffleBlock(block.data(), Direction::kDecipher);
  // Deciphering picks input bytes 3, 4, 6, 0, 1, 2, 5 in that order, and the last byte stays in
  // place but is substituted: 0x00 becomes 0x2B.
  EXPECT_EQ(block, (std::array<uint8_t, 8>{0x13, 0x14, 0x16, 0x10, 0x11, 0x12, 0x15, 0x2B}));
  ShuffleBlock(block.data(), Direction::kEncipher);
  EXPECT_EQ(block, in);
}

TEST(GrfCipherTest, CycleFollowsTheDigitCount) {
  // The cycle is the distance between transformed blocks after the head. In these rows it is 1 up
  // to two digits, then the digit count plus 1 (3 and 4), plus 9 (5 and 6) or plus 15 (7 and 10).
  const std::vector<std::pair<unsigned, unsigned>> cycles = {{1, 1},  {2, 1},  {3, 4},  {4, 5},
                                                             {5, 14}, {6, 15}, {7, 22}, {10, 25}};
  for (const auto& [digits, cycle] : cycles) EXPECT_EQ(Cycle(digits), cycle) << digits;
  EXPECT_EQ(DigitCount(0), 1u);
  EXPECT_EQ(DigitCount(9), 1u);
  EXPECT_EQ(DigitCount(10), 2u);
  EXPECT_EQ(DigitCount(99992), 5u);
  EXPECT_EQ(DigitCount(4294967295u), 10u);
}

TEST(GrfCipherTest, ShortBufferIsNeverTouched) {
  const std::vector<uint8_t> original = RandomBytes(7, 3);
  std::vector<uint8_t> bytes = original;
  MixedMode(bytes.data(), bytes.size(), 1, Direction::kDecipher);
  HeaderOnlyMode(bytes.data(), bytes.size());
  for (uint8_t flags = 0; flags < 8; ++flags) DecipherEntry(bytes.data(), bytes.size(), flags);
  // Length 0 here, not 7: the name coding swaps the nibbles of a partial block, so seven bytes
  // would change.
  DecodeName(bytes.data(), 0);
  EXPECT_EQ(bytes, original);
}

enum class BlockFate { kKept, kTransformed, kShuffled };

// What happened to each whole block of `after`, judged against `before`.
std::vector<BlockFate> Fates(const std::vector<uint8_t>& before,
                             const std::vector<uint8_t>& after) {
  // Each block is judged by redoing both possible changes on its old bytes. Bytes after the last
  // whole block are not looked at: 405 bytes give 50 fates, and the last five need their own
  // check.
  std::vector<BlockFate> fates;
  for (size_t i = 0; i + 8 <= before.size(); i += 8) {
    std::array<uint8_t, 8> block;
    std::copy(before.begin() + i, before.begin() + i + 8, block.begin());
    std::array<uint8_t, 8> now;
    std::copy(after.begin() + i, after.begin() + i + 8, now.begin());
    std::array<uint8_t, 8> transformed = block;
    TransformBlock(transformed.data());
    std::array<uint8_t, 8> shuffled = block;
    ShuffleBlock(shuffled.data(), Direction::kDecipher);
    if (now == block) {
      fates.push_back(BlockFate::kKept);
    } else if (now == transformed) {
      fates.push_back(BlockFate::kTransformed);
    } else {
      EXPECT_EQ(now, shuffled) << "block " << i / 8 << " is neither kept, transformed nor shuffled";
      fates.push_back(BlockFate::kShuffled);
    }
  }
  return fates;
}

// Lists at most `limit` block numbers, starting the search at `from`, so a case can name just the
// first few blocks of a long pattern.
std::vector<size_t> BlocksWith(const std::vector<BlockFate>& fates, BlockFate fate, size_t from,
                               size_t limit) {
  std::vector<size_t> blocks;
  for (size_t i = from; i < fates.size() && blocks.size() < limit; ++i) {
    if (fates[i] == fate) blocks.push_back(i);
  }
  return blocks;
}

// Example for 400 bytes: three digits give cycle 4, so blocks 20, 24, 28 and so on are
// transformed. Of the blocks passed over, the eighth (21, 22, 23, 25, 26, 27, 29, 30) is shuffled,
// and after it each seventh: 39, then 49.
struct MixedCase {
  std::string name;
  size_t aligned_size;
  std::vector<size_t> first_transformed_after_head;  // blocks from 20 on
  std::vector<size_t> first_shuffled;
};

class GrfCipherMixedModeTest : public testing::TestWithParam<MixedCase> {};

TEST_P(GrfCipherMixedModeTest, TransformsAndShufflesTheRightBlocks) {
  const MixedCase& c = GetParam();
  const std::vector<uint8_t> before = RandomBytes(c.aligned_size, 11);
  std::vector<uint8_t> after = before;
  // Flags 6 carry both cipher bits: the mixed mode wins.
  DecipherEntry(after.data(), after.size(), 6);
  const std::vector<BlockFate> fates = Fates(before, after);
  ASSERT_EQ(fates.size(), c.aligned_size / 8);
  for (size_t i = 0; i < std::min<size_t>(20, fates.size()); ++i) {
    EXPECT_EQ(fates[i], BlockFate::kTransformed) << "head block " << i;
  }
  const size_t n = c.first_transformed_after_head.size();
  EXPECT_EQ(BlocksWith(fates, BlockFate::kTransformed, 20, n), c.first_transformed_after_head);
  EXPECT_EQ(BlocksWith(fates, BlockFate::kShuffled, 0, c.first_shuffled.size()), c.first_shuffled);

  // Enciphering in the mixed mode gives the original back.
  MixedMode(after.data(), after.size(), DigitCount(c.aligned_size), Direction::kEncipher);
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    AlignedSizes, GrfCipherMixedModeTest,
    testing::Values(MixedCase{"TwentyBlocks", 160, {}, {}},
                    MixedCase{"TwentyOneBlocks", 168, {20}, {}},
                    MixedCase{"FiftyBlocks", 400, {20, 24, 28, 32, 36, 40, 44, 48}, {30, 39, 49}},
                    MixedCase{"FourDigits", 1000, {20, 25, 30, 35}, {29, 38, 47, 56, 64}},
                    MixedCase{"FiveDigits", 99992, {28, 42, 56}, {27, 35, 43, 50}},
                    MixedCase{"TrailingPartialBlock", 405, {20, 24}, {30, 39, 49}}),
    test::CaseName());

TEST(GrfCipherTest, LargeBuffersArePatternedBeyondBlock8191) {
  // 99992 bytes: 12499 blocks, cycle 14; block 8204 = 14 * 586.
  const std::vector<uint8_t> before = RandomBytes(99992, 5);
  std::vector<uint8_t> after = before;
  MixedMode(after.data(), after.size(), 5, Direction::kDecipher);
  const std::vector<BlockFate> fates = Fates(before, after);
  EXPECT_EQ(fates[8204], BlockFate::kTransformed);
  EXPECT_EQ(fates[8205], BlockFate::kKept);
  size_t transformed = 0;
  for (size_t i = 20; i < fates.size(); ++i) transformed += fates[i] == BlockFate::kTransformed;
  // Multiples of 14 from 28 up to the last block, 12498: 12470 / 14 is 890, plus one for block 28
  // itself, makes 891.
  EXPECT_EQ(transformed, (12498 - 28) / 14 + 1);
}

TEST(GrfCipherTest, HeaderOnlyModeStopsAfterTwentyBlocks) {
  const std::vector<uint8_t> before = RandomBytes(8 * 30 + 3, 9);
  std::vector<uint8_t> after = before;
  DecipherEntry(after.data(), after.size(), 4);
  const std::vector<BlockFate> fates = Fates(before, after);
  for (size_t i = 0; i < fates.size(); ++i) {
    EXPECT_EQ(fates[i], i < 20 ? BlockFate::kTransformed : BlockFate::kKept) << i;
  }
  // The three bytes after the 30 whole blocks are outside what Fates sees, so they are compared
  // here.
  EXPECT_TRUE(std::equal(before.end() - 3, before.end(), after.end() - 3));
}

TEST(GrfCipherTest, NameCodingRoundTripsAndLeavesAPartialBlockNibbleSwapped) {
  const std::string name = "data\\texture\\a.bmp";  // 18 bytes: two blocks and two bytes
  std::vector<uint8_t> field(name.begin(), name.end());
  EncodeName(field.data(), field.size());
  // The two bytes after the second block: 'm' is 0x6D and becomes 0xD6, 'p' is 0x70 and becomes
  // 0x07.
  EXPECT_EQ(field[16], static_cast<uint8_t>(('m' << 4 | 'm' >> 4) & 0xFF));
  EXPECT_EQ(field[17], static_cast<uint8_t>(('p' << 4 | 'p' >> 4) & 0xFF));
  DecodeName(field.data(), field.size());
  EXPECT_EQ(std::string(field.begin(), field.end()), name);
}

}  // namespace
}  // namespace vask::grf_cipher
