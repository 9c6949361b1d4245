// Release files signed with minisign: its public keys (the "RW..." line that
// operators paste into ReleaseKeys, or the two-line .pub file), its signature
// files (FILE.minisig) and their check, Ed25519 and BLAKE2b-512 through
// libgcrypt. The trusted comment is signed too; releases carry their
// sequence number and expiry there, against an old release served again.
//
// Everything here reads outside input: any bytes give an error value with a
// reason, never an exception or a read out of bounds.
//
// Ownership: values; the functions keep no state but libgcrypt's, which is
// set up once, and may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vask {

using TMinisignKeyId = std::array<uint8_t, 8>;

struct TMinisignKey {
  TMinisignKeyId KeyId{};
  std::array<uint8_t, 32> PublicKey{};  // Ed25519
};

enum class TMinisignAlgorithm : uint8_t {
  kHashed,  // "ED": the signature is over the file's BLAKE2b-512
  kLegacy,  // "Ed": over the file itself
};

struct TMinisignSignature {
  TMinisignAlgorithm Algorithm = TMinisignAlgorithm::kHashed;
  TMinisignKeyId KeyId{};
  std::array<uint8_t, 64> Signature{};
  // The text after "trusted comment: ", without its line end.
  std::string TrustedComment;
  // Over Signature followed by TrustedComment.
  std::array<uint8_t, 64> GlobalSignature{};
};

// One public key: the base64 line alone, or the .pub file (an "untrusted
// comment:" line, then that line). Blanks around the line are allowed.
Result<TMinisignKey> ParseMinisignKey(std::string_view text);
// ReleaseKeys: key lines separated by blanks (spaces, tabs, line breaks).
// An empty list is no error; a word that is no key is.
Result<std::vector<TMinisignKey>> ParseReleaseKeys(std::string_view text);

// A signature file as minisign writes it: four lines, ended by "\n" or
// "\r\n" (the last one's end may be missing), nothing after them.
Result<TMinisignSignature> ParseMinisignSignature(std::string_view text);

// The step at which a check stopped.
enum class TSignatureStep : uint8_t {
  kVerified,
  kCrypto,           // libgcrypt is unusable (older than the build's headers)
  kSignatureFile,    // the signature file is not minisign's
  kUnknownKey,       // signed by none of the keys
  kFileSignature,    // the file is not the one signed
  kGlobalSignature,  // the trusted comment is not the one signed
};

struct TSignatureCheck {
  TSignatureStep Step = TSignatureStep::kVerified;
  std::string Reason;  // one line for the log; empty when verified
  bool ok() const { return Step == TSignatureStep::kVerified; }
};

// Whether `file` is signed by `signature`, made with one of `keys`, and the
// signature's trusted comment with it.
TSignatureCheck VerifyMinisign(std::string_view file, const TMinisignSignature& signature,
                               const std::vector<TMinisignKey>& keys);
// The same from the signature file's text.
TSignatureCheck VerifyMinisign(std::string_view file, std::string_view signature_file,
                               const std::vector<TMinisignKey>& keys);

// What a release's trusted comment says: words separated by blanks, among
// them "seq=N" (decimal, 64 bits) and "expires=YYYY-MM-DDTHH:MM:SSZ" (UTC),
// each exactly once; other words are notes and are passed over.
struct TReleaseComment {
  uint64_t Seq = 0;
  std::chrono::sys_seconds Expires{};
};
Result<TReleaseComment> ParseReleaseComment(std::string_view trusted_comment);

}  // namespace vask
