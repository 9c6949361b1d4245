// Arbitrary bytes as a minisign signature file, a public key, a ReleaseKeys
// list and a trusted comment. Whatever is refused says why; whatever reads
// is written out again as minisign would and reads back the same, and since
// base64 has one spelling here, its lines come back byte for byte. A signature
// that reads is checked against a real key under its own key id; it cannot
// have been made with that key's secret, which is gone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/crypto.h"
#include "release/minisign.h"
#include "release/release_check.h"

namespace {

template <class Bytes>
std::string Raw(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string KeyLine(const vask::TMinisignKey& key) {
  return vask::release::EncodeBase64("Ed" + Raw(key.KeyId) + Raw(key.PublicKey));
}

std::string SignatureFile(const vask::TMinisignSignature& signature) {
  const char* algorithm = signature.Algorithm == vask::TMinisignAlgorithm::kHashed ? "ED" : "Ed";
  return "untrusted comment: x\n" +
         vask::release::EncodeBase64(algorithm + Raw(signature.KeyId) + Raw(signature.Signature)) +
         "\n" + "trusted comment: " + signature.TrustedComment + "\n" +
         vask::release::EncodeBase64(Raw(signature.GlobalSignature)) + "\n";
}

bool Same(const vask::TMinisignSignature& a, const vask::TMinisignSignature& b) {
  return a.Algorithm == b.Algorithm && a.KeyId == b.KeyId && a.Signature == b.Signature &&
         a.TrustedComment == b.TrustedComment && a.GlobalSignature == b.GlobalSignature;
}

void Signature(std::string_view text) {
  const vask::Result<vask::TMinisignSignature> parsed = vask::ParseMinisignSignature(text);
  if (!parsed) {
    if (parsed.message().empty()) __builtin_trap();
    return;
  }
  if (parsed->TrustedComment.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  const std::string written = SignatureFile(*parsed);
  const vask::Result<vask::TMinisignSignature> again = vask::ParseMinisignSignature(written);
  if (!again || !Same(*parsed, *again)) __builtin_trap();
  // Line 2 (100 characters) as the input had it.
  if (text.substr(text.find('\n') + 1, 100) !=
      std::string_view(written).substr(written.find('\n') + 1, 100)) {
    __builtin_trap();
  }

  // The key of tests/data/release/release.pub.
  static const vask::TMinisignKey real =
      *vask::ParseMinisignKey("RWQcuYvvtfLbv1mo6Z/bLBG6klz/5dNb8Gxsqcl36PnnewEntyFzcn9U");
  vask::TMinisignKey key = real;
  key.KeyId = parsed->KeyId;
  const vask::TSignatureCheck check = vask::VerifyMinisign(text, *parsed, {key});
  if (check.ok() || check.Reason.empty()) __builtin_trap();
}

void Key(std::string_view text) {
  const vask::Result<vask::TMinisignKey> key = vask::ParseMinisignKey(text);
  if (!key) {
    if (key.message().empty()) __builtin_trap();
    return;
  }
  const vask::Result<vask::TMinisignKey> again = vask::ParseMinisignKey(KeyLine(*key));
  if (!again || again->KeyId != key->KeyId || again->PublicKey != key->PublicKey) __builtin_trap();
}

void ReleaseKeys(std::string_view text) {
  const vask::Result<std::vector<vask::TMinisignKey>> keys = vask::ParseReleaseKeys(text);
  if (!keys) {
    if (keys.message().empty()) __builtin_trap();
    return;
  }
  std::string list;
  for (const vask::TMinisignKey& key : *keys) list += KeyLine(key) + "\n";
  const vask::Result<std::vector<vask::TMinisignKey>> again = vask::ParseReleaseKeys(list);
  if (!again || again->size() != keys->size()) __builtin_trap();
}

void Comment(std::string_view text) {
  const vask::Result<vask::TReleaseComment> comment = vask::ParseReleaseComment(text);
  if (!comment) {
    if (comment.message().empty()) __builtin_trap();
    return;
  }
  const vask::Result<vask::TReleaseComment> again = vask::ParseReleaseComment(
      "seq=" + std::to_string(comment->Seq) + " expires=" + vask::FormatUtc(comment->Expires));
  if (!again || again->Seq != comment->Seq || again->Expires != comment->Expires) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Signature(text);
  Key(text);
  ReleaseKeys(text);
  Comment(text);
  return 0;
}
