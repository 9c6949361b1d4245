// SHA-256 against the published test vectors, fed whole and in every kind of
// piece (the block boundary is where a streaming hash goes wrong).
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vask {
namespace {

struct Vector {
  std::string name;
  std::string message;
  std::string digest;
};

std::vector<Vector> Vectors() {
  return {
      {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the length no longer fits the first padded block.
      {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"MillionAs", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    for (const size_t piece :
         {v.message.size() + 1, size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}}) {
      SCOPED_TRACE(piece);
      Sha256 hash;
      for (size_t at = 0; at < v.message.size(); at += piece) {
        hash.Update(std::string_view(v.message).substr(at, piece));
      }
      EXPECT_EQ(Sha256::Hex(hash.Finish()), v.digest);
    }
    EXPECT_EQ(Sha256::HexOf(v.message), v.digest);
  }
}

// The fetcher continues a kept part from a copy of the hash over its bytes:
// a copy taken in the middle, by construction or by assignment, must go on
// as the original would and stay apart from it afterwards.
TEST(Sha256Test, CopiesInTheMiddleGoOnAsTheOriginalAndApartFromIt) {
  const Vector v = Vectors()[2];
  const std::string_view message = v.message;
  for (const size_t split : {size_t{0}, size_t{1}, size_t{20}, size_t{55}, message.size()}) {
    SCOPED_TRACE(split);
    Sha256 original;
    original.Update(message.substr(0, split));
    Sha256 constructed(original);
    Sha256 assigned;
    assigned.Update("bytes the assignment replaces");
    assigned = original;
    original.Update("other bytes");
    for (Sha256* copy : {&constructed, &assigned}) {
      copy->Update(message.substr(split));
      EXPECT_EQ(Sha256::Hex(copy->Finish()), v.digest);
    }
    EXPECT_NE(Sha256::Hex(original.Finish()), v.digest);
  }
}

// A hash moved away no longer computes anything, and what it gives must
// not equal any checksum.
TEST(Sha256Test, AMovedHashGoesOnInItsNewPlaceAndTheOldOneMatchesNothing) {
  Sha256 moved_from;
  ASSERT_EQ(moved_from.Fault(), nullptr);
  moved_from.Update("ab");
  Sha256 moved_to(std::move(moved_from));
  moved_to.Update("c");
  EXPECT_EQ(Sha256::Hex(moved_to.Finish()), Vectors()[1].digest);
  EXPECT_NE(moved_from.Fault(), nullptr);  // NOLINT(bugprone-use-after-move)
  moved_from.Update("abc");
  EXPECT_EQ(Sha256::Hex(moved_from.Finish()), "");
  moved_from = std::move(moved_to);
  EXPECT_EQ(moved_from.Fault(), nullptr);
  moved_from.Update("abc");
  EXPECT_EQ(Sha256::Hex(moved_from.Finish()), Vectors()[1].digest);
}

TEST(Sha256Test, FinishStartsANewHash) {
  Sha256 hash;
  hash.Update("something else");
  hash.Finish();
  hash.Update("abc");
  EXPECT_EQ(Sha256::Hex(hash.Finish()), Vectors()[1].digest);
}

}  // namespace
}  // namespace vask
