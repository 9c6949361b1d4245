/*
 * Reads minisign keys, signature files and release comments from text, and checks a file against a
 * signature. Parsing goes from lines to base64 to fixed-size arrays, with each length tested
 * before bytes are copied. VerifyMinisign finds the key by its id, then runs Ed25519Fault twice:
 * over the file or its BLAKE2b-512 digest, and over the signature joined with the trusted comment.
 * ParseReleaseComment checks no signature itself, so its result can be relied on only after
 * VerifyMinisign has accepted the same comment.
 */
#include "release/minisign.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/text.h"
#include "release/crypto.h"

namespace vask {
namespace {

// The space at the end belongs to the prefix: TrustedComment starts right after it, at
// kTrusted.size().
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Far more than minisign writes (its comments stop at 1 KiB); what is
// longer is not a signature file, and is refused before it is looked at.
constexpr size_t kMaxSignatureFile = 8192;
// Two letters for the algorithm, an 8-byte key id, then the key: 42 bytes, which are 56 base64
// digits without padding. A signature has 74 bytes, 100 characters with one "=".
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

struct SexpRelease {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

// The key id as minisign shows it: a 64-bit number stored little-endian.
std::string KeyIdText(const TMinisignKeyId& id) {
  // An id stored as 01 02 03 04 05 06 07 08 is shown as 0807060504030201.
  TMinisignKeyId reversed = id;
  std::reverse(reversed.begin(), reversed.end());
  return HexDigits(reversed.data(), reversed.size(), HexCase::kUpper);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A comment is one line of text: control characters (a lone "\r", an
// escape sequence) have no business there, nor in a log that shows it.
bool IsCommentText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// Reads N bytes whatever the length of `from`, so the caller must have checked that it holds that
// many; the array's type sets N.
template <size_t N>
void CopyBytes(std::string_view from, std::array<uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const uint8_t*>(from.data()), N, to.begin());
}

// Up to `limit` lines of `text`, each without its "\n" or "\r\n"; a final
// line end starts no further line. More lines than `limit` give limit + 1.
std::vector<std::string_view> Lines(std::string_view text, size_t limit) {
  std::vector<std::string_view> lines;
  // "<=" lets one line past the limit in and then stops, so a caller sees that there are too many
  // without the rest being split. An empty line counts: a blank fifth line makes a signature file
  // fail its test for four.
  while (!text.empty() && lines.size() <= limit) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

// The size is settled before the letters, id and key are cut out, so the fixed offsets 0, 2 and 10
// are in range.
Result<TMinisignKey> KeyFromLine(std::string_view line) {
  const std::optional<std::string> bytes = release::DecodeBase64(line);
  if (!bytes) return Status::Error("the public key is not a line of base64");
  if (bytes->size() != kKeyBytes) {
    return Status::Error("the public key holds " + std::to_string(bytes->size()) +
                         " bytes, not the 42 of a minisign key");
  }
  if (bytes->substr(0, 2) != "Ed") {
    return Status::Error("the public key's algorithm is 0x" +
                         HexDigits(bytes->data(), 2, HexCase::kUpper) + ", not Ed25519 (\"Ed\")");
  }
  TMinisignKey key;
  CopyBytes(std::string_view(*bytes).substr(2, 8), key.KeyId);
  CopyBytes(std::string_view(*bytes).substr(10), key.PublicKey);
  // Refused while parsing, so that a bad entry in a key list is reported with its position and not
  // at the first check of a file.
  if (release::AbortsLibgcrypt(key.PublicKey.data()))
    return Status::Error("the public key is no Ed25519 key anyone could sign with");
  return key;
}

// The outcome of one Ed25519 check: nullopt when the signature holds, else
// why not.
std::optional<std::string> Ed25519Fault(const TMinisignKey& key, std::string_view message,
                                        const std::array<uint8_t, 64>& signature) {
  // "%b" takes its length as an int, so a longer message would be cut or turn negative in the cast
  // below. This limits files signed the legacy way to INT_MAX bytes; a hashed file arrives here as
  // 64 bytes.
  if (message.size() > INT_MAX) return "the message is too long for libgcrypt";
  // Asked again although KeyFromLine did: TMinisignKey is a plain struct, and a caller may fill
  // one without parsing.
  if (release::AbortsLibgcrypt(key.PublicKey.data())) return "the key is no usable Ed25519 key";
  gcry_sexp_t raw = nullptr;
  gcry_error_t error =
      gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.PublicKey.size()), key.PublicKey.data());
  // Takes ownership before the error is looked at, so each return below frees what was built.
  // `raw` is then cleared and used for the next expression, which gets an owner of its own.
  const Sexp public_key(raw);
  if (error != 0) return std::string("libgcrypt refuses the key: ") + gcry_strerror(error);
  raw = nullptr;
  // SHA-512 here is the hash inside Ed25519 itself. The message goes in whole, and for a hashed
  // signature that message is already the BLAKE2b digest.
  error = gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), message.data());
  const Sexp data(raw);
  if (error != 0) return std::string("libgcrypt refuses the message: ") + gcry_strerror(error);
  raw = nullptr;
  // The first 32 bytes of an Ed25519 signature are R, the last 32 are S.
  error = gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                          32, signature.data() + 32);
  const Sexp signature_value(raw);
  if (error != 0) return std::string("libgcrypt refuses the signature: ") + gcry_strerror(error);
  error = gcry_pk_verify(signature_value.get(), data.get(), public_key.get());
  // gcry_err_code strips the error's source, which would spoil a direct comparison. Other errors
  // are failures too: only a zero result reaches nullopt.
  if (gcry_err_code(error) == GPG_ERR_BAD_SIGNATURE) return "the signature does not match";
  if (error != 0) return std::string("libgcrypt: ") + gcry_strerror(error);
  return std::nullopt;
}

TSignatureCheck Failed(TSignatureStep step, std::string reason) {
  return TSignatureCheck{step, std::move(reason)};
}

// Digits only, no sign: "seq=+3" and "seq= 3" are not numbers here.
std::optional<uint64_t> ParseSeq(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. After 1844674407370955161 a digit 5 still
    // fits and gives UINT64_MAX; a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::chrono::sys_seconds> ParseUtc(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  // Each "d" of the shape stands for a digit, other characters for themselves. Once this loop has
  // passed, `number` can read fixed places without checks of its own.
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [text](size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  // The shape admits impossible times, so ranges are tested before anything is added up:
  // 2024-02-29 passes, 2023-02-29 doesn't, nor do hour 24 and a leap second's 60.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

}  // namespace

Result<TMinisignKey> ParseMinisignKey(std::string_view text) {
  text = Trim(text);
  // Looks for the prefix without its last space, so a slightly damaged comment line gets a message
  // about that line and not one about base64.
  if (text.starts_with("untrusted comment:")) {
    // A blank line between comment and key counts as a third line and is refused; blanks around
    // the whole text are already gone.
    const std::vector<std::string_view> lines = Lines(text, 2);
    if (lines.size() != 2) return Status::Error("a public key file has two lines");
    if (!lines[0].starts_with(kUntrusted) || !IsCommentText(lines[0])) {
      return Status::Error("the public key file's first line is not \"untrusted comment: ...\"");
    }
    text = Trim(lines[1]);
  }
  return KeyFromLine(text);
}

Result<std::vector<TMinisignKey>> ParseReleaseKeys(std::string_view text) {
  std::vector<TMinisignKey> keys;
  while (true) {
    // Each round drops the blanks before the next word, so find_if stops after at least one
    // character and the loop moves on. Blanks at the end leave nothing and finish the list.
    text = Trim(text);
    if (text.empty()) return keys;
    const auto end = std::find_if(text.begin(), text.end(), IsBlank);
    const auto length = static_cast<size_t>(end - text.begin());
    Result<TMinisignKey> key = KeyFromLine(text.substr(0, length));
    // One bad word fails the whole list, and the keys read before it are dropped. Positions count
    // from 1.
    if (!key) {
      return Status::Error("release key " + std::to_string(keys.size() + 1) + ": " + key.message());
    }
    // Equal keys are kept as they come; the lookup in VerifyMinisign takes the first one with a
    // matching id.
    keys.push_back(*key);
    text.remove_prefix(length);
  }
}

Result<TMinisignSignature> ParseMinisignSignature(std::string_view text) {
  if (text.size() > kMaxSignatureFile) {
    return Status::Error("a signature file has at most " + std::to_string(kMaxSignatureFile) +
                         " bytes; this one has " + std::to_string(text.size()));
  }
  const std::vector<std::string_view> lines = Lines(text, 4);
  if (lines.size() != 4) return Status::Error("a signature file has four lines");
  if (!lines[0].starts_with(kUntrusted) || !IsCommentText(lines[0])) {
    return Status::Error("line 1 of the signature file is not \"untrusted comment: ...\"");
  }

  const std::optional<std::string> signature = release::DecodeBase64(lines[1]);
  if (!signature) return Status::Error("line 2 of the signature file is not base64");
  if (signature->size() != kSignatureBytes) {
    return Status::Error("line 2 of the signature file holds " + std::to_string(signature->size()) +
                         " bytes, not the 74 of a signature");
  }
  TMinisignSignature parsed;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // The two names differ only in the case of the second letter, so the comparison must stay
  // case-sensitive. The choice decides what VerifyMinisign feeds to Ed25519.
  if (algorithm == "ED") {
    parsed.Algorithm = TMinisignAlgorithm::kHashed;
  } else if (algorithm == "Ed") {
    parsed.Algorithm = TMinisignAlgorithm::kLegacy;
  } else {
    return Status::Error("the signature's algorithm is 0x" +
                         HexDigits(algorithm.data(), 2, HexCase::kUpper) +
                         ", neither \"ED\" nor \"Ed\"");
  }
  CopyBytes(std::string_view(*signature).substr(2, 8), parsed.KeyId);
  CopyBytes(std::string_view(*signature).substr(10), parsed.Signature);

  if (!lines[2].starts_with(kTrusted) || !IsCommentText(lines[2])) {
    return Status::Error("line 3 of the signature file is not \"trusted comment: ...\"");
  }
  // Kept byte for byte, blanks at its end included, because the global signature covers exactly
  // these bytes. Trimming here would make a good signature fail.
  parsed.TrustedComment = lines[2].substr(kTrusted.size());

  const std::optional<std::string> global = release::DecodeBase64(lines[3]);
  if (!global) return Status::Error("line 4 of the signature file is not base64");
  if (global->size() != parsed.GlobalSignature.size()) {
    return Status::Error("line 4 of the signature file holds " + std::to_string(global->size()) +
                         " bytes, not the 64 of a signature");
  }
  CopyBytes(*global, parsed.GlobalSignature);
  return parsed;
}

TSignatureCheck VerifyMinisign(std::string_view file, const TMinisignSignature& signature,
                               const std::vector<TMinisignKey>& keys) {
  if (const char* fault = release::CryptoFault()) return Failed(TSignatureStep::kCrypto, fault);
  // The id only selects a key and proves nothing; the two checks below do that. If several keys
  // share an id, just the first is tried.
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const TMinisignKey& candidate) {
    return candidate.KeyId == signature.KeyId;
  });
  if (key == keys.end()) {
    return Failed(TSignatureStep::kUnknownKey, "signed by key " + KeyIdText(signature.KeyId) +
                                                   ", which is none of the " +
                                                   std::to_string(keys.size()) + " release keys");
  }

  // Declared outside the branch because `message` may view it until Ed25519Fault has run.
  std::string digest;
  std::string_view message = file;
  if (signature.Algorithm == TMinisignAlgorithm::kHashed) {
    if (std::optional<std::string> fault = release::Blake2b(file, 64, digest)) {
      return Failed(TSignatureStep::kCrypto, std::move(*fault));
    }
    message = digest;
  }
  if (std::optional<std::string> fault = Ed25519Fault(*key, message, signature.Signature)) {
    return Failed(TSignatureStep::kFileSignature,
                  "the file is not the one key " + KeyIdText(key->KeyId) + " signed: " + *fault);
  }

  // The global signature covers the 64 signature bytes followed by the comment, 64 + its length in
  // all. That ties the comment to this one signature: moved to another file's signature, it no
  // longer matches.
  std::string global(signature.Signature.begin(), signature.Signature.end());
  global += signature.TrustedComment;
  if (std::optional<std::string> fault = Ed25519Fault(*key, global, signature.GlobalSignature)) {
    return Failed(
        TSignatureStep::kGlobalSignature,
        "the trusted comment is not the one key " + KeyIdText(key->KeyId) + " signed: " + *fault);
  }
  // A default TSignatureCheck means verified, so each failure has to return before this line.
  return {};
}

TSignatureCheck VerifyMinisign(std::string_view file, std::string_view signature_file,
                               const std::vector<TMinisignKey>& keys) {
  // The file is parsed before libgcrypt is asked about, so a malformed one is reported as
  // kSignatureFile even where the library is unusable.
  Result<TMinisignSignature> signature = ParseMinisignSignature(signature_file);
  if (!signature) return Failed(TSignatureStep::kSignatureFile, signature.message());
  return VerifyMinisign(file, *signature, keys);
}

// Reads the two values but doesn't judge them: whether the release has expired, or its number is
// too low, is left to the caller.
Result<TReleaseComment> ParseReleaseComment(std::string_view trusted_comment) {
  std::optional<uint64_t> seq;
  std::optional<std::chrono::sys_seconds> expires;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    // Two blanks in a row give an empty word, which matches neither name and is passed over like a
    // note. Names are case-sensitive, so "Seq=3" is a note too.
    const size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (word.starts_with("seq=")) {
      // The optional doubles as the mark that the word was seen, so a second "seq=" is refused
      // even if it repeats the same number.
      if (seq) return Status::Error("the trusted comment has seq= twice");
      seq = ParseSeq(word.substr(4));
      if (!seq) {
        return Status::Error("the trusted comment's seq= is not a decimal number of 64 bits");
      }
    } else if (word.starts_with("expires=")) {
      if (expires) return Status::Error("the trusted comment has expires= twice");
      expires = ParseUtc(word.substr(8));
      if (!expires) {
        return Status::Error(
            "the trusted comment's expires= is not a time as YYYY-MM-DDTHH:MM:SSZ (UTC)");
      }
    }
  }
  if (!seq) return Status::Error("the trusted comment has no seq=N");
  if (!expires) return Status::Error("the trusted comment has no expires=YYYY-MM-DDTHH:MM:SSZ");
  return TReleaseComment{*seq, *expires};
}

}  // namespace vask
