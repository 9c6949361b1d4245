// minisign's secret-key file, read and written so that either tool uses the
// other's keys: an "untrusted comment:" line, then one line of base64 with
// the algorithms ("Ed", "Sc" or none, "B2"), scrypt's salt and limits, and
// the key id, the Ed25519 seed and public key and a BLAKE2b-256 checksum
// over them, XORed with scrypt's output of the passphrase when the key is
// encrypted.
//
// Reading takes two steps, so that a tool knows whether to ask for a
// passphrase before it asks: ParseMinisignSecretKeyFile reads the layout,
// OpenMinisignSecretKey checks the key (decrypting it first when it is
// encrypted). Everything here reads outside input: any bytes give an error
// value with a reason, never an exception or a read out of bounds.
//
// Ownership: values. Types holding secret bytes wipe them when they go;
// callers wipe what they copy out with WipeSecret.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "release/signing.h"

namespace vask {

// libsodium's scrypt limits, from which N, r and p follow the way its
// crypto_pwhash_scryptsalsa208sha256 picks them.
struct TScryptLimits {
  uint64_t OpsLimit = 0;
  uint64_t MemLimit = 0;
};
// What `minisign -G` uses: N = 2^20, r = 8, p = 1, 1 GiB, a few seconds.
inline constexpr TScryptLimits kMinisignScryptLimits{33554432, 1073741824};

// The key file's layout, before any passphrase.
class TSealedSecretKey {
 public:
  TSealedSecretKey() = default;
  TSealedSecretKey(const TSealedSecretKey& other) = default;
  TSealedSecretKey& operator=(const TSealedSecretKey& other) = default;
  ~TSealedSecretKey();

  bool Encrypted = false;
  std::array<uint8_t, 32> Salt{};
  TScryptLimits Limits{};
  // Key id (8), seed and public key (64), checksum (32); XORed with scrypt's
  // stream when Encrypted.
  std::array<uint8_t, 104> Sealed{};
};

Result<TSealedSecretKey> ParseMinisignSecretKeyFile(std::string_view text);

// The key, decrypted with `passphrase` when the file is encrypted (it is not
// looked at otherwise). A wrong passphrase and a damaged file look the same:
// the checksum does not match.
Result<TMinisignSecretKey> OpenMinisignSecretKey(const TSealedSecretKey& sealed,
                                                 std::string_view passphrase);

// The file for `key`: encrypted with `passphrase` and scrypt at `limits`
// under a fresh random salt, or, without a passphrase, unencrypted (salt and
// limits zero, as `minisign -G -W` writes them).
Result<std::string> MinisignSecretKeyFile(const TMinisignSecretKey& key,
                                          std::optional<std::string_view> passphrase,
                                          TScryptLimits limits = kMinisignScryptLimits);

// Overwrites `size` bytes at `bytes` with zeros in a way the compiler keeps.
void WipeSecret(void* bytes, size_t size);
inline void WipeSecret(std::string& text) {
  WipeSecret(text.data(), text.size());
  text.clear();
}
inline void WipeSecret(TMinisignSecretKey& key) { WipeSecret(&key, sizeof key); }

}  // namespace vask
