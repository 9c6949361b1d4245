/*
 * Hashes with BLAKE2b through libgcrypt, converts between bytes and base64, and tells which
 * Ed25519 keys have to be kept away from libgcrypt. Only the hash calls the library, and it asks
 * CryptoFault first; the rest is plain arithmetic without shared state. Decoding is strict: text
 * that decodes is exactly what EncodeBase64 writes for those bytes.
 */
#include "release/crypto.h"

#include <gcrypt.h>

#include <cstdint>

namespace vask::release {

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool AbortsLibgcrypt(const uint8_t* public_key) {
  // Little-endian y; the top bit of the last byte is x's sign.
  for (size_t i = 24; i < 31; ++i) {
    if (public_key[i] != 0) return false;
  }
  // The mask drops the sign bit, so a last byte of 0x80 counts as zero just like 0x00.
  return (public_key[31] & 0x7F) == 0;
}

std::optional<std::string> Blake2b(std::string_view bytes, size_t digest_size,
                                   std::string& digest) {
  if (const char* fault = CryptoFault()) return std::string(fault);
  // Any size but 32 falls to the 64-byte hash. The string gets its full length before the call
  // because libgcrypt writes the digest straight into it.
  const int algorithm = digest_size == 32 ? GCRY_MD_BLAKE2B_256 : GCRY_MD_BLAKE2B_512;
  digest.assign(digest_size == 32 ? 32 : 64, '\0');
  gcry_buffer_t buffer{};
  buffer.size = bytes.size();
  buffer.len = bytes.size();
  // libgcrypt only reads the buffer.
  buffer.data = const_cast<char*>(bytes.data());
  const gcry_error_t error = gcry_md_hash_buffers(algorithm, 0, digest.data(), &buffer, 1);
  if (error != 0) return std::string("libgcrypt cannot hash with BLAKE2b: ") + gcry_strerror(error);
  return std::nullopt;
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const auto byte = [&](size_t i) {
      return at + i < bytes.size() ? static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) : 0;
    };
    const uint32_t group = byte(0) << 16 | byte(1) << 8 | byte(2);
    // Three bytes become four digits of 6 bits; a missing byte counts as zero. "Ma" gives group
    // 0x4D6100, digits 19, 22 and 4, then padding: "TWE=".
    text += kDigits[group >> 18];
    text += kDigits[group >> 12 & 63];
    text += at + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    text += at + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

// Unused bits must be zero, so a changed character is never silently read
// as the same bytes.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    uint32_t group = 0;
    int padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      int value = 0;
      // Padding may stand only in the last two places of the last group, and no digit may follow
      // it: "TQ=Q" is refused below.
      if (c == '=' && last && i >= 2) {
        ++padding;
      } else {
        value = Base64Value(c);
        if (value < 0 || padding > 0) return std::nullopt;
      }
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // One "=" leaves the low 8 bits unused, two leave 16. "TWE=" gives 0x4D6100 and passes; "TWF="
    // gives 0x4D6140 and is refused.
    if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0)) {
      return std::nullopt;
    }
    bytes += static_cast<char>(group >> 16);
    if (padding < 2) bytes += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

}  // namespace vask::release
