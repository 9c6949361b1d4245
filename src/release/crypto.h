// What the release layer's files share of libgcrypt and of minisign's
// encodings. Inside the layer only; no libgcrypt type shows here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto_init.h"

namespace vask::release {

// libgcrypt set up once for the whole program (the platform layer does it,
// for its SHA-256 too); null when usable, else why not.
using vask::CryptoFault;

// BLAKE2b of `bytes` with a digest of 32 or 64 bytes into `digest`; nullopt
// on success, else why it failed.
std::optional<std::string> Blake2b(std::string_view bytes, size_t digest_size, std::string& digest);

// Whether an Ed25519 public key (32 bytes) is a point whose y has its top
// 64 bits zero: libgcrypt 1.10 aborts the whole process verifying under
// one ("mulm_25519: different sizes"). No real key is one but by a 2^-64
// chance; such a key is damaged or made so, and must not reach libgcrypt.
bool AbortsLibgcrypt(const uint8_t* public_key);

// Standard base64 with padding; decoding takes only the one spelling of
// each byte string.
std::string EncodeBase64(std::string_view bytes);
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vask::release
