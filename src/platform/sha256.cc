/*
 * Computes SHA-256 through libgcrypt, for data fed in pieces or all at once. A usable object owns
 * an open hash handle; otherwise fault_ points to the reason and there is no context. Update then
 * ignores its data and Finish gives no digest, so a caller can check once at the end. Finish also
 * leaves a usable object ready for the next hash.
 */
#include "platform/sha256.h"

#include <gcrypt.h>

#include <cstring>

#include "platform/crypto_init.h"
#include "platform/text.h"

namespace vask {

namespace {

constexpr char kNoHash[] = "libgcrypt cannot open a SHA-256 hash";
constexpr char kMovedFrom[] = "the hash was moved elsewhere";

}  // namespace

// Sole owner of the handle; copying is deleted because two owners would close it twice.
struct Sha256::Context {
  gcry_md_hd_t md = nullptr;

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { gcry_md_close(md); }
};

Sha256::Sha256() : fault_(CryptoFault()) {
  if (fault_) return;
  auto context = std::make_unique<Context>();
  if (gcry_md_open(&context->md, GCRY_MD_SHA256, 0) != 0) {
    fault_ = kNoHash;
    return;
  }
  // Stored only after a successful open, so a non-null context_ always holds a usable handle.
  context_ = std::move(context);
}

Sha256::Sha256(const Sha256& other) : fault_(other.fault_) {
  if (!other.context_) return;
  auto context = std::make_unique<Context>();
  // Duplicates the running state, so both objects can go on separately from the data hashed so
  // far.
  if (gcry_md_copy(&context->md, other.context_->md) != 0) {
    fault_ = kNoHash;
    return;
  }
  context_ = std::move(context);
}

Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is complete before the old context is released; if it fails, this object takes on the
  // fault.
  if (this != &other) *this = Sha256(other);
  return *this;
}

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::move(other.context_)), fault_(other.fault_) {
  // The source has lost its context, so it must carry a reason for giving no digest.
  other.fault_ = kMovedFrom;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    context_ = std::move(other.context_);
    fault_ = other.fault_;
    other.fault_ = kMovedFrom;
  }
  return *this;
}

Sha256::~Sha256() = default;

const char* Sha256::Fault() const { return fault_; }

void Sha256::Reset() {
  if (context_) gcry_md_reset(context_->md);
}

void Sha256::Update(const void* data, size_t size) {
  if (context_ && size > 0) gcry_md_write(context_->md, data, size);
}

Sha256::Digest Sha256::Finish() {
  if (!context_) return std::nullopt;
  // Reading finalises the hash; the reset makes it a new one.
  const unsigned char* bytes = gcry_md_read(context_->md, GCRY_MD_SHA256);
  Digest digest;
  // Without bytes the digest stays empty, the same result as a missing context.
  if (bytes) {
    digest.emplace();
    std::memcpy(digest->data(), bytes, digest->size());
  }
  gcry_md_reset(context_->md);
  return digest;
}

std::string Sha256::Hex(const Digest& digest) {
  // A digest of 32 bytes gives 64 digits; a missing one gives an empty string.
  return digest ? HexDigits(digest->data(), digest->size(), HexCase::kLower) : std::string();
}

std::string Sha256::HexOf(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return Hex(hash.Finish());
}

}  // namespace vask
