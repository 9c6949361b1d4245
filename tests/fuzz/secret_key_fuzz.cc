// Arbitrary bytes as a minisign secret-key file. Whatever is refused says
// why. An unencrypted key that opens is written out again and opens as the
// same key; an encrypted one is only read, not opened, since scrypt would
// take the fuzzer's time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "release/secret_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vask::Result<vask::TSealedSecretKey> sealed = vask::ParseMinisignSecretKeyFile(text);
  if (!sealed) {
    if (sealed.message().empty()) __builtin_trap();
    return 0;
  }
  if (sealed->Encrypted) return 0;
  const vask::Result<vask::TMinisignSecretKey> key = vask::OpenMinisignSecretKey(*sealed, "");
  if (!key) {
    if (key.message().empty()) __builtin_trap();
    return 0;
  }
  const vask::Result<std::string> written = vask::MinisignSecretKeyFile(*key, std::nullopt);
  if (!written) __builtin_trap();
  const vask::Result<vask::TSealedSecretKey> resealed = vask::ParseMinisignSecretKeyFile(*written);
  if (!resealed || resealed->Encrypted) __builtin_trap();
  const vask::Result<vask::TMinisignSecretKey> again = vask::OpenMinisignSecretKey(*resealed, "");
  if (!again || again->KeyId != key->KeyId || again->Seed != key->Seed ||
      again->PublicKey != key->PublicKey) {
    __builtin_trap();
  }
  return 0;
}
