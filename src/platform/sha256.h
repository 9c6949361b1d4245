// SHA-256 (FIPS 180-4) through libgcrypt, fed in pieces, so that a download
// is hashed while it is written instead of read back afterwards.
//
// When libgcrypt cannot be used (CryptoFault() in platform/crypto_init.h, or
// it refused to open a hash), the hash is faulted: Fault() says why, Update
// does nothing, and Finish gives an empty digest whose Hex is "", which no
// published checksum (64 hex digits) equals. A hash that was not computed
// therefore never passes for a match; callers treat "" as a local fault.
//
// Ownership: a value type (copying copies the state in the middle of a
// hash); one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vask {

class Sha256 {
 public:
  // The 32 bytes; empty when the hash is faulted.
  using Digest = std::optional<std::array<uint8_t, 32>>;

  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  ~Sha256();

  // Null while the hash is computed, else why it is not.
  const char* Fault() const;

  // Starts over, as a new hash.
  void Reset();
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything fed since the last Reset; the hash starts over.
  Digest Finish();

  // The digest of `bytes` in 64 lower-case hex digits, as sha256sum writes
  // it; "" when faulted.
  static std::string HexOf(std::string_view bytes);
  static std::string Hex(const Digest& digest);

 private:
  struct Context;  // libgcrypt's handle

  // Null exactly when faulted.
  std::unique_ptr<Context> context_;
  const char* fault_ = nullptr;
};

}  // namespace vask
