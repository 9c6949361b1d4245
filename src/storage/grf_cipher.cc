/*
 * Byte-level encoding of archive entries and names, worked in place on blocks of eight bytes. A
 * block is transformed by a single keyless DES round, shuffled, or left as it is, and the choice
 * depends on its index and the digit count, not on its content. Lookup tables built at compile
 * time turn the bit permutations and S-boxes into a few array reads per block. The transform
 * undoes itself, so only the shuffle needs a direction. Bytes after the last whole block pass
 * through the block modes unchanged, and no state is kept between calls.
 */
#include "storage/grf_cipher.h"

#include <array>

#include "platform/byte_order.h"

namespace vask::grf_cipher {

namespace {

// The tables of the Data Encryption Standard (FIPS 46-3). Bit 1 is the most
// significant bit of a block's first byte.
// clang-format off
constexpr std::array<uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of kInitialPermutation: that table moves input bit 58 to position 1, and entry 58
// here is 1, which moves it back. TransformBlock relies on this to be its own inverse.
constexpr std::array<uint8_t, 64> kFinalPermutation = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::array<uint8_t, 48> kExpansion = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::array<uint8_t, 32> kPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S1 to S8, each as four rows of sixteen columns.
constexpr uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};
// clang-format on

// A 64-bit permutation as eight byte-indexed tables: the permuted block is
// the OR of the contributions of its eight input bytes.
using PermutationTables = std::array<std::array<uint64_t, 256>, 8>;

// Each output bit comes from exactly one input bit, so it is set in one byte's table, for the
// values that have that bit. With kInitialPermutation, output 0 reads input bit 57: byte 7, bit 6
// counted from the least significant, so entries of tables[7] with 0x40 set gain the top output
// bit.
constexpr PermutationTables MakePermutationTables(const std::array<uint8_t, 64>& table) {
  PermutationTables tables{};
  for (int out = 0; out < 64; ++out) {
    const int in = table[out] - 1;  // 0-based input bit, 0 = most significant
    const int byte = in / 8;
    const int bit_in_byte = 7 - in % 8;
    for (int value = 0; value < 256; ++value) {
      if ((value >> bit_in_byte) & 1) tables[byte][value] |= uint64_t{1} << (63 - out);
    }
  }
  return tables;
}

constexpr PermutationTables kIPTables = MakePermutationTables(kInitialPermutation);
constexpr PermutationTables kFinalTables = MakePermutationTables(kFinalPermutation);

// The expansion table is the usual overlapping six-bit windows; the code
// below relies on that shape rather than walking it bit by bit.
constexpr bool ExpansionIsWindows() {
  for (size_t group = 0; group < 8; ++group) {
    for (size_t i = 0; i < 6; ++i) {
      // Adding 31 steps back one bit without going negative: group 0 starts at 31 % 32 + 1 = 32,
      // then continues 1, 2, 3, 4, 5. The last window ends at 64 % 32 + 1 = 1.
      const size_t expected = (4 * group + i + 31) % 32 + 1;
      if (kExpansion[6 * group + i] != expected) return false;
    }
  }
  return true;
}
static_assert(ExpansionIsWindows());

// S-box k followed by the permutation P, for every six-bit input.
using SPTables = std::array<std::array<uint32_t, 64>, 8>;

constexpr uint32_t PermuteP(uint32_t value) {
  uint32_t out = 0;
  for (int i = 0; i < 32; ++i) {
    const int in = kPermutation[static_cast<size_t>(i)] - 1;
    if ((value >> (31 - in)) & 1) out |= uint32_t{1} << (31 - i);
  }
  return out;
}

constexpr SPTables MakeSPTables() {
  SPTables tables{};
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      // The outer two of the six bits choose the row and the middle four the column. For v = 27
      // (binary 011011) that is row 1, column 13, which in S1 holds 5.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int column = (v >> 1) & 0xF;
      const uint32_t s = kSBoxes[box][row][column];
      // Box 0 supplies the top four bits and box 7 the lowest, so the shift puts the result in its
      // place before P scatters it.
      tables[static_cast<size_t>(box)][static_cast<size_t>(v)] = PermuteP(s << (28 - 4 * box));
    }
  }
  return tables;
}

constexpr SPTables kSPTables = MakeSPTables();

uint64_t Permute(const PermutationTables& tables, uint64_t block) {
  uint64_t out = 0;
  for (int byte = 0; byte < 8; ++byte) {
    out |= tables[static_cast<size_t>(byte)][(block >> (56 - 8 * byte)) & 0xFF];
  }
  return out;
}

// Expansion, S-boxes and P in one pass, with no subkey mixed in. The eight table results occupy
// separate bits, since P only moves bits around, so XOR combines them just as OR would.
uint32_t RoundFunction(uint32_t right) {
  // The expansion's windows over the half with its first and last bits
  // wrapped around: 34 bits, bit 32 in front and bit 1 behind.
  const uint64_t wrapped = (uint64_t{right & 1} << 33) | (uint64_t{right} << 1) | (right >> 31);
  uint32_t out = 0;
  for (int group = 0; group < 8; ++group) {
    // Windows advance by four bits but are six wide, so neighbours share two bits. Group 0 takes
    // bits 33 to 28 of `wrapped`, group 7 bits 5 to 0.
    const auto six = static_cast<size_t>((wrapped >> (28 - 4 * group)) & 0x3F);
    out ^= kSPTables[static_cast<size_t>(group)][six];
  }
  return out;
}

// Starts from the identity and swaps seven pairs. No value occurs in two pairs, so the map is its
// own inverse and serves both directions; adding a pair that reuses a value would break that.
constexpr std::array<uint8_t, 256> MakeSubstitution() {
  std::array<uint8_t, 256> map{};
  for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  constexpr uint8_t kPairs[7][2] = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF},
                                    {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
  for (const auto& pair : kPairs) {
    map[pair[0]] = pair[1];
    map[pair[1]] = pair[0];
  }
  return map;
}

constexpr std::array<uint8_t, 256> kSubstitution = MakeSubstitution();

constexpr size_t kHeaderBlocks = 20;

}  // namespace

// Applying this twice restores the block: the right half passes through unchanged, so the second
// call XORs the same round output into the left half again. Swapping the halves would lose this.
// `block` must have eight accessible bytes.
void TransformBlock(uint8_t* block) {
  uint64_t value = LoadBE64(block);
  value = Permute(kIPTables, value);
  const auto right = static_cast<uint32_t>(value);
  value ^= uint64_t{RoundFunction(right)} << 32;  // into the left half; no swap
  StoreBE64(block, Permute(kFinalTables, value));
}

uint8_t Substitute(uint8_t value) { return kSubstitution[value]; }

void ShuffleBlock(uint8_t* block, Direction direction) {
  // A copy is needed because the loop overwrites bytes that later positions still read.
  const uint8_t in[8] = {block[0], block[1], block[2], block[3],
                         block[4], block[5], block[6], block[7]};
  // Each order undoes the other: enciphering puts byte 6 at position 5, and deciphering fetches
  // position 6 from byte 5.
  static constexpr uint8_t kDecipherOrder[7] = {3, 4, 6, 0, 1, 2, 5};
  static constexpr uint8_t kEncipherOrder[7] = {3, 4, 5, 0, 1, 6, 2};
  const uint8_t* order = direction == Direction::kDecipher ? kDecipherOrder : kEncipherOrder;
  for (int i = 0; i < 7; ++i) block[i] = in[order[i]];
  block[7] = Substitute(in[7]);
}

// Spacing of the transformed blocks after the head: 1 or 2 digits give 1, 3 gives 4, 4 gives 5, 5
// gives 14, 6 gives 15 and 7 gives 22. The result is at least 1, so it can be used as a divisor.
unsigned Cycle(unsigned digits) {
  if (digits < 3) return 1;
  if (digits < 5) return digits + 1;
  if (digits < 7) return digits + 9;
  return digits + 15;
}

// Zero counts as one digit, because counting starts at 1.
unsigned DigitCount(uint64_t value) {
  unsigned digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Both directions must be given the same length and digits, or they pick different blocks. With 4
// digits the cycle is 5: after the head, blocks 20, 25, 30 and so on are transformed, while 21 to
// 24 and 26 to 29 are numbered 0 to 7, making block 29 the first one shuffled.
void MixedMode(uint8_t* buffer, size_t length, unsigned digits, Direction direction) {
  const size_t blocks = length / 8;
  const size_t cycle = Cycle(digits);
  const size_t head = blocks < kHeaderBlocks ? blocks : kHeaderBlocks;
  for (size_t i = 0; i < head; ++i) TransformBlock(buffer + 8 * i);
  if (blocks <= kHeaderBlocks) return;
  size_t others = 0;  // blocks after the head that were not transformed
  for (size_t i = kHeaderBlocks; i < blocks; ++i) {
    if (i % cycle == 0) {
      TransformBlock(buffer + 8 * i);
    } else {
      // The first of them is number 0; numbers 7, 14, 21, ... are shuffled.
      if (others != 0 && others % 7 == 0) ShuffleBlock(buffer + 8 * i, direction);
      // Counts the untouched blocks as well as the shuffled ones, but not the transformed ones.
      // Counting by block index instead would move the shuffles.
      ++others;
    }
  }
}

void HeaderOnlyMode(uint8_t* buffer, size_t length) {
  const size_t blocks = length / 8;
  const size_t head = blocks < kHeaderBlocks ? blocks : kHeaderBlocks;
  for (size_t i = 0; i < head; ++i) TransformBlock(buffer + 8 * i);
}

// Bit 2 takes precedence when both bits are set; with neither, the buffer stays as it is.
void DecipherEntry(uint8_t* buffer, size_t aligned_size, uint8_t flags) {
  if (flags & 2) {
    MixedMode(buffer, aligned_size, DigitCount(aligned_size), Direction::kDecipher);
  } else if (flags & 4) {
    HeaderOnlyMode(buffer, aligned_size);
  }
}

void SwapNibbles(uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The cast drops the bits shifted above the byte: 0x2B becomes 0xB2, and a second swap
    // restores it.
    buffer[i] = static_cast<uint8_t>((buffer[i] << 4) | (buffer[i] >> 4));
  }
}

void DecodeName(uint8_t* buffer, size_t length) {
  SwapNibbles(buffer, length);
  // One digit gives a cycle of 1, so every whole block is transformed and none is shuffled; the
  // direction therefore has no effect on names.
  MixedMode(buffer, length, 1, Direction::kDecipher);
}

// Runs the steps of DecodeName in reverse order. The nibble swap also covers the bytes after the
// last whole block, which MixedMode leaves alone.
void EncodeName(uint8_t* buffer, size_t length) {
  MixedMode(buffer, length, 1, Direction::kEncipher);
  SwapNibbles(buffer, length);
}

}  // namespace vask::grf_cipher
