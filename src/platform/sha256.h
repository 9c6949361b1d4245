// SHA-256 (FIPS 180-4), fed in pieces, so that a download is hashed while it
// is written instead of read back afterwards. On x86-64 processors with the
// SHA extensions the blocks go through them (several times faster than a
// loopback download writes); elsewhere through portable code.
//
// Ownership: a value type; one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vask {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256() { Reset(); }
  // A hash that never uses the processor's SHA instructions, for comparing
  // the two ways.
  static Sha256 Portable() {
    Sha256 hash;
    hash.accelerated_ = false;
    return hash;
  }
  // Whether this processor has the SHA instructions.
  static bool Accelerated();

  // Starts over, as a new hash.
  void Reset();
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything fed since the last Reset; the hash starts over.
  Digest Finish();

  // The digest of `bytes` in 64 lower-case hex digits, as sha256sum writes it.
  static std::string HexOf(std::string_view bytes);
  static std::string Hex(const Digest& digest);

 private:
  // Runs `count` 64-byte blocks through the state.
  void Compress(const uint8_t* blocks, size_t count);

  std::array<uint32_t, 8> state_{};
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed in all
  bool accelerated_ = Accelerated();
};

}  // namespace vask
