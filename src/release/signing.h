// Making minisign keys and signatures, for the operator's tool and for tests
// that sign releases of their own: what `minisign -G` and `minisign -S` make,
// byte for byte the same layout, so that either side reads the other's.
//
// Ownership: values. A secret key lives in ordinary memory; the tool that
// holds one exits soon after.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "release/minisign.h"

namespace vask {

struct TMinisignSecretKey {
  TMinisignKeyId KeyId{};
  std::array<uint8_t, 32> Seed{};       // Ed25519's secret
  std::array<uint8_t, 32> PublicKey{};  // derived from Seed
  TMinisignKey Public() const { return {KeyId, PublicKey}; }
};

// A new key pair with a random key id, from libgcrypt's strongest random.
Result<TMinisignSecretKey> GenerateMinisignKey();

// The public key's line ("RW...") and its file as minisign writes it.
std::string MinisignKeyLine(const TMinisignKey& key);
std::string MinisignPublicKeyFile(const TMinisignKey& key);

// The signature file minisign would write for `file`: the untrusted
// comment, the signature (over the file's BLAKE2b-512 for kHashed, over
// the file for kLegacy), the trusted comment and the global signature. Both
// comments must be one line each.
Result<std::string> SignMinisign(std::string_view file, const TMinisignSecretKey& key,
                                 std::string_view trusted_comment,
                                 TMinisignAlgorithm algorithm = TMinisignAlgorithm::kHashed,
                                 std::string_view untrusted_comment = "signature from vaskpack");

}  // namespace vask
