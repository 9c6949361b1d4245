// The download hash on its own thread: whatever the sizes of the pieces it
// is fed, the digest is that of the bytes, in order, none lost or doubled;
// a Reset drops what was fed before it, queued or not; and the thread ends
// with its owner even when nobody asked for the digest.
#include "pipeline/hash_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"

namespace vask {
namespace {

// Bytes that differ from one position to the next, so that a piece hashed
// twice, skipped or out of order changes the digest.
std::string Bytes(size_t Size, uint32_t Seed) {
  std::string bytes(Size, '\0');
  uint32_t state = Seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Feeds `Data` in pieces whose sizes go round `Sizes`.
void Feed(THashThread& Hash, std::string_view Data, const std::vector<size_t>& Sizes) {
  for (size_t at = 0, i = 0; at < Data.size(); ++i) {
    const size_t size = std::min(Sizes[i % Sizes.size()], Data.size() - at);
    Hash.Update(Data.data() + at, size);
    at += size;
  }
}

constexpr size_t kChunk = THashThread::kChunkSize;

const std::vector<std::vector<size_t>> kPieceSizes = {
    {1},
    {16 << 10},  // what libcurl hands over
    {7, 4093, 16 << 10, 65, 0, 1},
    {kChunk - 1},
    {kChunk},
    {kChunk + 1},
    {3 * kChunk + 7, 5},
    {THashThread::kChunks * kChunk * 2},  // more than every chunk at once
};

std::string Hex(THashThread& Hash) { return Sha256::Hex(Hash.Finish()); }

TEST(HashThreadedTest, DigestIsTheBytesForPiecesOfAnySize) {
  const std::string data = Bytes(THashThread::kChunks * kChunk * 3 + 12345, 1);
  for (const std::vector<size_t>& sizes : kPieceSizes) {
    // A small piece size makes millions of calls; a prefix says as much.
    const std::string_view fed =
        sizes[0] == 1 ? std::string_view(data).substr(0, 3 * kChunk + 11) : data;
    THashThread hash{Sha256()};
    Feed(hash, fed, sizes);
    EXPECT_EQ(Hex(hash), Sha256::HexOf(fed)) << "first piece size " << sizes[0];
  }
}

TEST(HashThreadedTest, NothingFedIsTheEmptyDigestAndFinishStartsOver) {
  THashThread hash{Sha256()};
  EXPECT_EQ(Hex(hash), Sha256::HexOf(""));
  const std::string first = Bytes(kChunk + 3, 2);
  const std::string second = Bytes(2 * kChunk, 3);
  Feed(hash, first, {1000});
  EXPECT_EQ(Hex(hash), Sha256::HexOf(first));
  Feed(hash, second, {kChunk / 3});
  EXPECT_EQ(Hex(hash), Sha256::HexOf(second));
  EXPECT_EQ(Hex(hash), Sha256::HexOf(""));
}

TEST(HashThreadedTest, ContinuesTheHashItStartsFrom) {
  const std::string kept = Bytes(5 * kChunk / 2, 4);
  const std::string rest = Bytes(6 * kChunk + 99, 5);
  Sha256 start;
  start.Update(kept);
  THashThread hash(start);
  Feed(hash, rest, {16 << 10});
  EXPECT_EQ(Hex(hash), Sha256::HexOf(kept + rest));
  // The copy it started from is its own.
  EXPECT_EQ(Sha256::Hex(start.Finish()), Sha256::HexOf(kept));
}

TEST(HashThreadedTest, ResetDropsQueuedAndHashedBytes) {
  const std::string before = Bytes(THashThread::kChunks * kChunk * 2 + 77, 6);
  const std::string after = Bytes(THashThread::kChunks * kChunk * 3 + 5, 7);
  // Reset with chunks queued, with one half filled, and right after a full
  // one was handed over; in each case only what follows counts.
  for (const size_t cut : {before.size(), kChunk / 2, kChunk, 3 * kChunk + 1, size_t{0}}) {
    Sha256 start;
    start.Update("kept bytes a Reset must drop too");
    THashThread hash(start);
    Feed(hash, std::string_view(before).substr(0, cut), {16 << 10, 333});
    hash.Reset();
    Feed(hash, after, {16 << 10});
    EXPECT_EQ(Hex(hash), Sha256::HexOf(after)) << "reset after " << cut << " bytes";
  }
  THashThread hash{Sha256()};
  Feed(hash, before, {kChunk});
  hash.Reset();
  EXPECT_EQ(Hex(hash), Sha256::HexOf(""));
}

TEST(HashThreadedTest, EndsWithItsOwnerWithoutADigest) {
  const std::string data = Bytes(THashThread::kChunks * kChunk * 2 + 1, 8);
  for (const size_t fed : {size_t{0}, size_t{10}, kChunk, data.size()}) {
    THashThread hash{Sha256()};
    Feed(hash, std::string_view(data).substr(0, fed), {16 << 10});
  }
  THashThread hash{Sha256()};
  Feed(hash, data, {kChunk});
  hash.Reset();
  Feed(hash, data, {16 << 10});
}

}  // namespace
}  // namespace vask
