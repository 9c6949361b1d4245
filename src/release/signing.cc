/*
 * Makes Ed25519 key pairs and minisign's text files through libgcrypt. GenerateMinisignKey fills a
 * secret key, whose public half MinisignPublicKeyFile and MinisignKeyLine turn into text.
 * SignMinisign signs twice through Ed25519Sign: first the file or its digest, then that signature
 * together with the trusted comment, so the second cannot be made before the first. libgcrypt's
 * expressions are held in Sexp owners, and Element copies fixed-size values out of them.
 */
#include "release/signing.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "platform/text.h"
#include "release/crypto.h"

namespace vask {

namespace {

struct SexpRelease {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

Status CryptoError(const char* what, gcry_error_t error) {
  return Status::Error(std::string(what) + ": " + gcry_strerror(error));
}

// The bytes of the named element of `sexp`, exactly `size` of them.
template <size_t N>
bool Element(gcry_sexp_t sexp, const char* name, std::array<uint8_t, N>& into) {
  // The lookup returns a new expression that `found` owns, and `data` points into it, so the bytes
  // are copied before returning. Item 0 of the list is the name, item 1 the value.
  const Sexp found(gcry_sexp_find_token(sexp, name, 0));
  if (!found) return false;
  size_t size = 0;
  const char* data = gcry_sexp_nth_data(found.get(), 1, &size);
  // libgcrypt may give an Ed25519 point with the 0x40 prefix of its
  // compact form.
  if (data != nullptr && size == N + 1 && static_cast<uint8_t>(data[0]) == 0x40) {
    // A 33-byte point that starts with 0x40 becomes the 32 bytes after it. Other lengths fail the
    // size check below.
    ++data;
    --size;
  }
  if (data == nullptr || size != N) return false;
  std::copy_n(reinterpret_cast<const uint8_t*>(data), N, into.begin());
  return true;
}

Result<std::array<uint8_t, 64>> Ed25519Sign(const TMinisignSecretKey& key,
                                            std::string_view message) {
  // The %b format reads its length as an int. The limit concerns a file signed directly, as with
  // kHashed the message is a 64-byte digest.
  if (message.size() > INT_MAX) return Status::Error("the file is too long for libgcrypt");
  gcry_sexp_t raw = nullptr;
  gcry_error_t error = gcry_sexp_build(
      &raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
      static_cast<int>(key.PublicKey.size()), key.PublicKey.data(),
      static_cast<int>(key.Seed.size()), key.Seed.data());
  // Owned before the error is looked at, so the early returns release what has been built so far.
  const Sexp secret(raw);
  if (error != 0) return CryptoError("libgcrypt refuses the secret key", error);
  raw = nullptr;
  error = gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), message.data());
  const Sexp data(raw);
  if (error != 0) return CryptoError("libgcrypt refuses the message", error);
  raw = nullptr;
  error = gcry_pk_sign(&raw, data.get(), secret.get());
  const Sexp signature(raw);
  if (error != 0) return CryptoError("libgcrypt cannot sign", error);
  std::array<uint8_t, 32> r{};
  std::array<uint8_t, 32> s{};
  if (!Element(signature.get(), "r", r) || !Element(signature.get(), "s", s))
    return Status::Error("libgcrypt gave a signature of an unexpected shape");
  std::array<uint8_t, 64> out{};
  // An Ed25519 signature is R followed by S, 32 bytes each.
  std::copy(r.begin(), r.end(), out.begin());
  std::copy(s.begin(), s.end(), out.begin() + 32);
  return out;
}

template <class Bytes>
std::string Raw(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool OneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

Result<TMinisignSecretKey> GenerateMinisignKey() {
  if (const char* fault = release::CryptoFault()) return Status::Error(fault);
  gcry_sexp_t raw = nullptr;
  gcry_error_t error =
      gcry_sexp_build(&raw, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  const Sexp parameters(raw);
  if (error != 0) return CryptoError("libgcrypt refuses the key parameters", error);
  raw = nullptr;
  error = gcry_pk_genkey(&raw, parameters.get());
  const Sexp pair(raw);
  if (error != 0) return CryptoError("libgcrypt cannot make a key", error);
  TMinisignSecretKey key;
  const Sexp secret(gcry_sexp_find_token(pair.get(), "private-key", 0));
  if (!secret || !Element(secret.get(), "q", key.PublicKey) ||
      !Element(secret.get(), "d", key.Seed)) {
    return Status::Error("libgcrypt gave a key of an unexpected shape");
  }
  // The key id is drawn at random and not derived from the key, so it serves to find a key, not to
  // prove one.
  gcry_randomize(key.KeyId.data(), key.KeyId.size(), GCRY_VERY_STRONG_RANDOM);
  return key;
}

std::string MinisignKeyLine(const TMinisignKey& key) {
  // 2 + 8 + 32 = 42 bytes, which make 56 base64 characters without padding.
  return release::EncodeBase64("Ed" + Raw(key.KeyId) + Raw(key.PublicKey));
}

std::string MinisignPublicKeyFile(const TMinisignKey& key) {
  // The comment shows the id as a little-endian number, last byte first: 01 02 03 04 05 06 07 08
  // reads 0807060504030201. The key line keeps the stored order.
  TMinisignKeyId shown = key.KeyId;
  std::reverse(shown.begin(), shown.end());
  return "untrusted comment: minisign public key " +
         HexDigits(shown.data(), shown.size(), HexCase::kUpper) + "\n" + MinisignKeyLine(key) +
         "\n";
}

Result<std::string> SignMinisign(std::string_view file, const TMinisignSecretKey& key,
                                 std::string_view trusted_comment, TMinisignAlgorithm algorithm,
                                 std::string_view untrusted_comment) {
  // The format is told apart by lines, so a line break inside a comment would push the signatures
  // after it out of place. An empty comment passes.
  if (!OneLine(trusted_comment) || !OneLine(untrusted_comment))
    return Status::Error("a comment must be one line");
  if (const char* fault = release::CryptoFault()) return Status::Error(fault);
  // Declared outside the branch because signed_bytes may point into it until the signature is
  // made.
  std::string digest;
  std::string_view signed_bytes = file;
  if (algorithm == TMinisignAlgorithm::kHashed) {
    if (std::optional<std::string> fault = release::Blake2b(file, 64, digest))
      return Status::Error(*fault);
    signed_bytes = digest;
  }
  const Result<std::array<uint8_t, 64>> signature = Ed25519Sign(key, signed_bytes);
  if (!signature) return signature.status();
  // Covers the 64 raw signature bytes and then the comment's text, without its "trusted comment: "
  // prefix or line end. This ties the comment to this one signature, so it cannot be moved to
  // another file's.
  const Result<std::array<uint8_t, 64>> global =
      Ed25519Sign(key, Raw(*signature) + std::string(trusted_comment));
  if (!global) return global.status();
  // The mark tells the reader what was signed: "ED" the BLAKE2b-512 digest, "Ed" the file itself.
  // Key files carry "Ed" in either case.
  const char* marker = algorithm == TMinisignAlgorithm::kHashed ? "ED" : "Ed";
  return "untrusted comment: " + std::string(untrusted_comment) + "\n" +
         release::EncodeBase64(marker + Raw(key.KeyId) + Raw(*signature)) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" +
         release::EncodeBase64(Raw(*global)) + "\n";
}

}  // namespace vask
