// SHA-256 against the published test vectors, fed whole and in every kind of
// piece (the block boundary is where a streaming hash goes wrong).
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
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

// Both ways of running the blocks: the processor's SHA instructions where
// it has them, and the portable code every processor runs.
TEST(Sha256Test, PublishedVectorsWholeAndInPiecesBothWays) {
  for (const bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "this processor's way");
    for (const Vector& v : Vectors()) {
      SCOPED_TRACE(v.name);
      for (const size_t piece :
           {v.message.size() + 1, size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}}) {
        SCOPED_TRACE(piece);
        Sha256 hash = portable ? Sha256::Portable() : Sha256();
        for (size_t at = 0; at < v.message.size(); at += piece) {
          hash.Update(std::string_view(v.message).substr(at, piece));
        }
        EXPECT_EQ(Sha256::Hex(hash.Finish()), v.digest);
      }
    }
  }
}

TEST(Sha256Test, BothWaysAgreeOnEveryByteValueAndLength) {
  std::string bytes;
  uint32_t seed = 12345;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  for (size_t length = 0; length <= bytes.size(); length += length < 200 ? 1 : 997) {
    const std::string_view message = std::string_view(bytes).substr(0, length);
    Sha256 portable = Sha256::Portable();
    portable.Update(message);
    EXPECT_EQ(Sha256::HexOf(message), Sha256::Hex(portable.Finish())) << length;
  }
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
