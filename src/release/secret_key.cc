/*
 * Reads, opens and writes minisign secret-key files, with scrypt and Ed25519 from libgcrypt.
 * Reading goes from text to TSealedSecretKey, where the layout and the scrypt cost are checked,
 * and then to TMinisignSecretKey, where the sealed bytes are decrypted, their checksum compared
 * and the key pair tried out. Writing runs the same layout the other way, so a change to an offset
 * or a field's order must be made on both sides. The two directions share ParametersOf,
 * ScryptStream, Xor and Checksum. Intermediate buffers that hold secret bytes sit in SecretBytes
 * or TSealedSecretKey, whose destructors wipe them on early returns too.
 */
#include "release/secret_key.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "release/crypto.h"

namespace vask {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// Far more than minisign writes; what is longer is not a key file.
constexpr size_t kMaxKeyFile = 8192;
// Three two-byte algorithm marks, the salt and the two limits: 54 bytes. With the 104 sealed bytes
// (key id, seed and public key, checksum) a decoded file has exactly 158.
constexpr size_t kHeadBytes = 2 + 2 + 2 + 32 + 8 + 8;
constexpr size_t kSealedBytes = 8 + 64 + 32;
constexpr size_t kFileBytes = kHeadBytes + kSealedBytes;
constexpr std::string_view kEd = "Ed";
constexpr std::string_view kScrypt = "Sc";
constexpr std::string_view kNone{"\0\0", 2};
constexpr std::string_view kBlake2b = "B2";
// libsodium's smallest opslimit, which it raises smaller ones to.
constexpr uint64_t kMinOpsLimit = 32768;
// 2 GiB. scrypt needs about 128 * N * r bytes, so with r = 8 this allows N up to 2^21.
constexpr uint64_t kMaxScryptMemory = uint64_t{2} << 30;
// N * p of minisign's own keys is 2^20; libsodium's "sensitive" limits
// reach 2^25. Beyond 2^26 a key would take minutes to open.
constexpr uint64_t kMaxScryptWork = uint64_t{1} << 26;

struct SexpRelease {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

// Secret bytes in a string that are wiped however the function ends.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size) : bytes_(size, '\0') {}
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes() { WipeSecret(bytes_); }
  // A copy would be a second buffer to wipe, so copying is ruled out.
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::string& operator*() { return bytes_; }
  std::string* operator->() { return &bytes_; }

 private:
  std::string bytes_;
};

struct ScryptParameters {
  uint64_t N = 0;
  // Not changed by ParametersOf: libgcrypt's scrypt takes no block size from its caller and uses
  // 8, so another value here would no longer describe the stream that is derived.
  uint64_t r = 8;
  uint64_t p = 0;
};

// The smallest 2^k, k >= 1, above max_n / 2.
uint64_t PowerAbove(uint64_t max_n) {
  // For max_n = 2^20 the loop runs while 2^k <= 2^19, stops at k = 20 and gives 2^20. A max_n of 0
  // or 1 gives 2, the smallest N. The bound of 63 keeps the shift within the 64-bit type.
  unsigned k = 1;
  while (k < 63 && (uint64_t{1} << k) <= max_n / 2) ++k;
  return uint64_t{1} << k;
}

// N, r and p as libsodium derives them from its limits, checked against
// what a key may reasonably cost.
Result<ScryptParameters> ParametersOf(TScryptLimits limits) {
  // With minisign's limits, ops is 2^25 and MemLimit / 32 is also 2^25, so the second branch is
  // taken: N = PowerAbove(2^30 / 1024) = 2^20, max_rp = 2^23 / 2^20 = 8 and p = 1. The first
  // branch is for limits where the work, not the memory, is the tighter bound.
  const uint64_t ops = std::max(limits.OpsLimit, kMinOpsLimit);
  ScryptParameters chosen;
  if (ops < limits.MemLimit / 32) {
    chosen.p = 1;
    chosen.N = PowerAbove(ops / (chosen.r * 4));
  } else {
    chosen.N = PowerAbove(limits.MemLimit / (chosen.r * 128));
    const uint64_t max_rp = std::min<uint64_t>((ops / 4) / chosen.N, 0x3fffffff);
    chosen.p = max_rp / chosen.r;
  }
  if (chosen.p == 0) return Status::Error("the key's scrypt limits give no usable parameters");
  // Both checks keep the products far below overflow: N <= 2^63, p < 2^27.
  if (chosen.N > kMaxScryptMemory / (128 * chosen.r)) {
    return Status::Error("the key's scrypt limits ask for more than " +
                         std::to_string(kMaxScryptMemory >> 20) + " MiB of memory");
  }
  // N is at most 2^21 by now, so the product stays below 2^48. This bounds the time where the
  // memory check cannot: a small N with a large p needs little memory but much work.
  if (chosen.N * chosen.p > kMaxScryptWork) {
    return Status::Error("the key's scrypt limits ask for over " +
                         std::to_string(kMaxScryptWork >> 20) + " times minisign's usual work");
  }
  return chosen;
}

// scrypt's stream for the sealed bytes.
Status ScryptStream(std::string_view passphrase, const std::array<uint8_t, 32>& salt,
                    TScryptLimits limits, std::string& stream) {
  // Derived again here, although parsing has checked a file's limits, because N and p are needed
  // and because MinisignSecretKeyFile passes limits that come straight from its caller.
  const Result<ScryptParameters> chosen = ParametersOf(limits);
  if (!chosen) return chosen.status();
  if (const char* fault = release::CryptoFault()) return Status::Error(fault);
  stream.assign(kSealedBytes, '\0');
  // libgcrypt takes no null pointer, even for an empty passphrase.
  static constexpr char kNothing = '\0';
  // For GCRY_KDF_SCRYPT the argument after the algorithm is N and the iteration count is p. The
  // cast to int loses nothing, since ParametersOf has kept N to 2^21 or less.
  const gcry_error_t error =
      gcry_kdf_derive(passphrase.empty() ? &kNothing : passphrase.data(), passphrase.size(),
                      GCRY_KDF_SCRYPT, static_cast<int>(chosen->N), salt.data(), salt.size(),
                      static_cast<unsigned long>(chosen->p), stream.size(), stream.data());
  if (error != 0) return Status::Error(std::string("scrypt failed: ") + gcry_strerror(error));
  return Status::Ok();
}

// XOR undoes itself, so the same call seals a key when writing and opens it when reading. The
// stream must hold at least kSealedBytes bytes, which ScryptStream ensures when it succeeds.
void Xor(std::array<uint8_t, kSealedBytes>& sealed, const std::string& stream) {
  for (size_t i = 0; i < kSealedBytes; ++i) sealed[i] ^= static_cast<uint8_t>(stream[i]);
}

// BLAKE2b-256 over the algorithm, the key id, the seed and the public key.
Status Checksum(const TMinisignSecretKey& key, std::array<uint8_t, 32>& checksum) {
  // The "Ed" mark is part of the hashed input although it stands in the file's head, not among the
  // sealed bytes. The input holds the seed, hence the wiped buffer.
  SecretBytes input{std::string(kEd)};
  input->append(key.KeyId.begin(), key.KeyId.end());
  input->append(key.Seed.begin(), key.Seed.end());
  input->append(key.PublicKey.begin(), key.PublicKey.end());
  SecretBytes digest(0);
  if (std::optional<std::string> fault = release::Blake2b(*input, 32, *digest))
    return Status::Error(*fault);
  std::copy_n(digest->begin(), checksum.size(), checksum.begin());
  return Status::Ok();
}

// Whether `key.PublicKey` is the one of `key.Seed`: a signature made with
// the seed alone checks under the public key alone.
Status CheckPublicKey(const TMinisignSecretKey& key) {
  static constexpr std::string_view kMessage = "vask key check";
  // Asked before the public key is put into an expression for libgcrypt. The answer is worded like
  // the failed pair check below, as both mean a public key that does not fit.
  const bool low = release::AbortsLibgcrypt(key.PublicKey.data());
  if (low) return Status::Error("the key file is damaged: its public key is not the secret key's");
  gcry_sexp_t raw = nullptr;
  // The private key is built without its q part, so the file's public key comes in at the
  // verification alone and a wrong one cannot influence the signature.
  gcry_error_t error =
      gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                      static_cast<int>(key.Seed.size()), key.Seed.data());
  const Sexp secret(raw);
  // Each result moves into its own Sexp, and raw must then be null again. The next step is skipped
  // after an error, and a stale pointer would give two owners to one expression and release it
  // twice.
  raw = nullptr;
  if (error == 0) {
    error =
        gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.PublicKey.size()), key.PublicKey.data());
  }
  const Sexp public_key(raw);
  raw = nullptr;
  if (error == 0) {
    error = gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(kMessage.size()), kMessage.data());
  }
  const Sexp data(raw);
  raw = nullptr;
  if (error == 0) error = gcry_pk_sign(&raw, data.get(), secret.get());
  const Sexp signature(raw);
  if (error != 0)
    return Status::Error(std::string("libgcrypt refuses the key: ") + gcry_strerror(error));
  if (gcry_pk_verify(signature.get(), data.get(), public_key.get()) != 0) {
    return Status::Error("the key file is damaged: its public key is not the secret key's");
  }
  return Status::Ok();
}

// N comes from the destination and the source's length is not looked at, so the caller must make
// sure that `from` has at least N bytes.
template <size_t N>
void CopyBytes(std::string_view from, std::array<uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const uint8_t*>(from.data()), N, to.begin());
}

// Goes from the last byte to the first, so the first ends up lowest: 00 00 00 02 followed by four
// zero bytes gives 0x02000000 = 33554432. The caller must pass at least 8 bytes.
uint64_t LittleEndian64(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

void AppendLittleEndian64(std::string& to, uint64_t value) {
  for (int i = 0; i < 8; ++i) to += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The base64 line of the file: after the comment line, with at most a line
// end after it.
Result<std::string_view> KeyLine(std::string_view text) {
  if (!text.starts_with(kUntrusted))
    return Status::Error("not a minisign secret key: no \"untrusted comment:\" line first");
  const size_t end = text.find('\n');
  if (end == std::string_view::npos)
    return Status::Error("not a minisign secret key: one line only");
  // One LF and then one CR are taken off, in that order, so both "key\n" and "key\r\n" pass. A
  // blank line after the key leaves a line end behind and is refused. The result points into
  // `text`, which must outlive it.
  std::string_view line = text.substr(end + 1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos)
    return Status::Error("not a minisign secret key: more than two lines");
  return line;
}

}  // namespace

// Sealed can hold the plain seed: in an unencrypted file, and in the copy OpenMinisignSecretKey
// decrypts in place.
TSealedSecretKey::~TSealedSecretKey() { WipeSecret(Sealed.data(), Sealed.size()); }

void WipeSecret(void* bytes, size_t size) {
  // Stores through a volatile pointer must be carried out, whereas a plain memset of memory about
  // to die may be dropped as useless.
  volatile auto* at = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) at[i] = 0;
}

Result<TSealedSecretKey> ParseMinisignSecretKeyFile(std::string_view text) {
  if (text.size() > kMaxKeyFile) return Status::Error("not a minisign secret key: far too long");
  const Result<std::string_view> line = KeyLine(text);
  if (!line) return line.status();
  std::optional<std::string> decoded = release::DecodeBase64(*line);
  if (!decoded) return Status::Error("the secret key is not a line of base64");
  // Taken over at once, because the decoded bytes of an unencrypted file contain the seed itself.
  SecretBytes bytes(std::move(*decoded));
  const std::string_view all = *bytes;
  // The fixed offsets below rely on this exact size: marks at 0, 2 and 4, salt at 6, limits at 38
  // and 46, sealed bytes from 54 to the end.
  if (all.size() != kFileBytes) {
    return Status::Error("the secret key holds " + std::to_string(all.size()) + " bytes, not the " +
                         std::to_string(kFileBytes) + " of a minisign secret key");
  }
  if (all.substr(0, 2) != kEd) return Status::Error("the secret key is not an Ed25519 key");
  const std::string_view kdf = all.substr(2, 2);
  if (kdf != kScrypt && kdf != kNone)
    return Status::Error("the secret key is encrypted neither with scrypt nor not at all");
  if (all.substr(4, 2) != kBlake2b)
    return Status::Error("the secret key's checksum is not BLAKE2b's");
  TSealedSecretKey sealed;
  sealed.Encrypted = kdf == kScrypt;
  CopyBytes(all.substr(6, 32), sealed.Salt);
  sealed.Limits = {LittleEndian64(all.substr(38, 8)), LittleEndian64(all.substr(46, 8))};
  CopyBytes(all.substr(kHeadBytes), sealed.Sealed);
  // Unaffordable limits are refused here, before anyone is asked for a passphrase. An unencrypted
  // key is not checked, since its limits are not used.
  if (sealed.Encrypted) {
    const Result<ScryptParameters> chosen = ParametersOf(sealed.Limits);
    if (!chosen) return chosen.status();
  }
  return sealed;
}

Result<TMinisignSecretKey> OpenMinisignSecretKey(const TSealedSecretKey& sealed,
                                                 std::string_view passphrase) {
  // Decrypts a copy, so the caller's sealed key stays as read and can be tried again with another
  // passphrase.
  TSealedSecretKey open = sealed;
  if (sealed.Encrypted) {
    SecretBytes stream(0);
    const Status derived = ScryptStream(passphrase, sealed.Salt, sealed.Limits, *stream);
    if (!derived) return derived;
    Xor(open.Sealed, *stream);
  }
  TMinisignSecretKey key;
  // The offsets 0, 8, 40 and 72 are the ones MinisignSecretKeyFile writes to.
  std::copy_n(open.Sealed.begin(), 8, key.KeyId.begin());
  std::copy_n(open.Sealed.begin() + 8, 32, key.Seed.begin());
  std::copy_n(open.Sealed.begin() + 40, 32, key.PublicKey.begin());
  std::array<uint8_t, 32> stored{};
  std::copy_n(open.Sealed.begin() + 72, 32, stored.begin());
  std::array<uint8_t, 32> computed{};
  Status checked = Checksum(key, computed);
  // minisign leaves the checksum of an unencrypted key zero (`-G -W`).
  const bool unchecked = !sealed.Encrypted && std::all_of(stored.begin(), stored.end(),
                                                          [](uint8_t b) { return b == 0; });
  if (checked && !unchecked && stored != computed) {
    checked =
        Status::Error(sealed.Encrypted ? "wrong passphrase, or the key file is damaged"
                                       : "the key file is damaged: its checksum does not match");
  }
  // Runs for a key with a zero checksum too, so that seed and public key are still held against
  // each other.
  if (checked) checked = CheckPublicKey(key);
  if (!checked) {
    WipeSecret(key);
    return checked;
  }
  // The result has its own copy, so the local key is wiped on success as it is on failure.
  Result<TMinisignSecretKey> opened(key);
  WipeSecret(key);
  return opened;
}

Result<std::string> MinisignSecretKeyFile(const TMinisignSecretKey& key,
                                          std::optional<std::string_view> passphrase,
                                          TScryptLimits limits) {
  // No passphrase asks for an unencrypted file, while an empty one is an error, so a blank input
  // cannot silently drop the encryption.
  if (passphrase && passphrase->empty())
    return Status::Error("an empty passphrase protects nothing; write the key unencrypted instead");
  if (const char* fault = release::CryptoFault()) return Status::Error(fault);
  std::array<uint8_t, 32> checksum{};
  if (Status summed = Checksum(key, checksum); !summed) return summed;
  TSealedSecretKey sealed;
  std::copy(key.KeyId.begin(), key.KeyId.end(), sealed.Sealed.begin());
  std::copy(key.Seed.begin(), key.Seed.end(), sealed.Sealed.begin() + 8);
  std::copy(key.PublicKey.begin(), key.PublicKey.end(), sealed.Sealed.begin() + 40);
  std::copy(checksum.begin(), checksum.end(), sealed.Sealed.begin() + 72);
  std::string head(kEd);
  if (passphrase) {
    // The salt must be drawn before the stream is derived from it. Without a passphrase it keeps
    // its initial zeros.
    gcry_randomize(sealed.Salt.data(), sealed.Salt.size(), GCRY_STRONG_RANDOM);
    SecretBytes stream(0);
    if (Status derived = ScryptStream(*passphrase, sealed.Salt, limits, *stream); !derived)
      return derived;
    Xor(sealed.Sealed, *stream);
    head += kScrypt;
  } else {
    // Drops the caller's limits, which by default are minisign's, so that the head of an
    // unencrypted key has zeros there.
    limits = {};
    head += kNone;
  }
  head += kBlake2b;
  head.append(sealed.Salt.begin(), sealed.Salt.end());
  AppendLittleEndian64(head, limits.OpsLimit);
  AppendLittleEndian64(head, limits.MemLimit);
  // The head moves into a wiped buffer before the sealed bytes join it, as without a passphrase
  // they include the plain seed.
  SecretBytes bytes(std::move(head));
  bytes->append(sealed.Sealed.begin(), sealed.Sealed.end());
  const char* comment = passphrase ? "minisign encrypted secret key" : "minisign secret key";
  return std::string(kUntrusted) + comment + "\n" + release::EncodeBase64(*bytes) + "\n";
}

}  // namespace vask
