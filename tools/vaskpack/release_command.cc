/*
 * Dispatches the words after "release" to one handler per verb: making a minisign key pair,
 * signing a file, checking a signed file, or taking a snapshot, which is done elsewhere. The three
 * handlers here parse their words first, refuse bad input through UsageError or Fail, then do the
 * work and print one line. They are tied together by the signature file beside FILE: Sign reads
 * the former one for its release number and replaces it, and Verify reads it back. Output files go
 * through WriteInPlace, so a failure before the rename leaves the old ones alone. Passphrase and
 * KeyWiper wipe what they hold in their destructors, which covers the early returns.
 */
#include "release_command.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "release/minisign.h"
#include "release/release_check.h"
#include "release/secret_key.h"
#include "release/signing.h"
#include "snapshot_command.h"

namespace vask::pack {

namespace {

constexpr const char* kKeygenUsage = "release keygen SECRET PUBLIC [--unencrypted] [--force]";
constexpr const char* kSignUsage = "release sign --key SECRET --seq N|next --expires DAYS FILE";
constexpr const char* kVerifyUsage = "release verify --key PUBLIC FILE";
constexpr const char* kPassphraseVariable = "VASKPACK_PASSPHRASE";
// Sign writes to FILE plus this suffix, and NextSeq and Verify look in the same place, so a change
// here loses sight of signatures already made.
constexpr const char* kSignatureSuffix = ".minisig";
// Files are written beside their place under this suffix, then renamed.
constexpr const char* kPartSuffix = ".part";
// A century; FormatUtc's four-digit years hold it from any date it meets.
constexpr uint64_t kMaxDays = 36500;

// A passphrase wiped when it goes.
class Passphrase {
 public:
  explicit Passphrase(std::string text) : text_(std::move(text)) {}
  ~Passphrase() { WipeSecret(text_); }
  // Copying is barred so that the text is not multiplied by accident; moving stays possible
  // because Result and std::optional need it.
  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;
  // A moved-from std::string may still hold its characters, since short strings are copied out of
  // an inner buffer, so the source is wiped as well.
  Passphrase(Passphrase&& other) noexcept : text_(std::move(other.text_)) {
    WipeSecret(other.text_);
  }
  Passphrase& operator=(Passphrase&&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The secret key, wiped when it goes.
struct KeyWiper {
  // Held by reference, so the wiper must be declared after the key: locals die in reverse order,
  // and the key is then still alive when it is wiped.
  TMinisignSecretKey& key;
  ~KeyWiper() { WipeSecret(key); }
};

// VASKPACK_PASSPHRASE when set, else the terminal's answer; `confirm` asks
// a second time and wants the same.
Result<Passphrase> AskPassphrase(const std::string& prompt, bool confirm,
                                 const std::string& no_terminal) {
  // A variable that is set wins without any prompt, and `confirm` has no effect on it. Set but
  // empty, it gives an empty passphrase, which Keygen refuses afterwards.
  if (const char* given = std::getenv(kPassphraseVariable)) return Passphrase(given);
  std::optional<std::string> first = ReadHiddenLine(prompt);
  if (!first) return Status::Error(no_terminal);
  Passphrase answer(std::move(*first));
  if (confirm) {
    std::optional<std::string> second = ReadHiddenLine("The same passphrase again: ");
    if (!second) return Status::Error("no passphrase given");
    const Passphrase again(std::move(*second));
    if (again.text() != answer.text()) return Status::Error("the two passphrases differ");
  }
  return answer;
}

// Decimal digits only, from 1 to `max`.
std::optional<uint64_t> ParsePositive(const std::string& text, uint64_t max) {
  // Twenty digits are the length of the largest 64-bit number, 18446744073709551615. Leading zeros
  // count towards the length.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. At value
    // 1844674407370955161 a digit 5 passes and gives the maximum, while for a digit 6 the limit
    // drops to 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0 || value > max) return std::nullopt;
  return value;
}

// `bytes` in place at `path`, whole or not at all: written beside it and
// renamed over it. `secret` writes the file for its owner's eyes only.
Status WriteInPlace(const std::string& path, const std::string& bytes, bool secret) {
  TemporaryFile part(path + kPartSuffix);
  // Clears what an earlier run may have left under the part name. The result is ignored, as there
  // is usually nothing to delete.
  DeleteFile(part.path());
  Status written =
      secret ? WritePrivateFile(part.path(), bytes) : WriteWholeFile(part.path(), bytes);
  // The rename runs only after a complete write, so `path` holds either its old content or all of
  // the new. The first step that fails gives the status returned.
  if (written) written = RenameFile(part.path(), path);
  if (written) part.Keep();
  return written;
}

// "--name value" options and the other words, for the forms that take them.
struct Words {
  std::map<std::string, std::string> options;
  std::vector<std::string> rest;
};

// Gives nothing for an unknown option, a repeated one or one without a value. The word after an
// option is its value whatever it looks like, so "--key --seq" sets --key to "--seq". As repeats
// are refused, a caller that finds as many options as it named knows that all are there and may
// use at().
std::optional<Words> SplitOptions(const Args& args, const std::vector<std::string>& names) {
  Words words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    bool known = false;
    for (const std::string& name : names) known = known || word == name;
    if (known) {
      if (i + 1 == args.size() || words.options.contains(word)) return std::nullopt;
      words.options[word] = args[++i];
    } else if (word.starts_with("--")) {
      return std::nullopt;
    } else {
      words.rest.push_back(word);
    }
  }
  return words;
}

std::string Describe(const TReleaseComment& release) {
  return "release " + std::to_string(release.Seq) + ", expires " + FormatUtc(release.Expires);
}

// Options and paths may come in any order; the first path is the secret file and the second the
// public one. The paths are checked before the passphrase is asked for, so that a mistake there
// costs no typing.
int Keygen(const Args& args) {
  bool encrypted = true;
  bool force = false;
  std::vector<std::string> paths;
  for (const std::string& word : args) {
    if (word == "--unencrypted") {
      encrypted = false;
    } else if (word == "--force") {
      force = true;
    } else if (word.starts_with("--")) {
      return UsageError(kKeygenUsage);
    } else {
      paths.push_back(word);
    }
  }
  if (paths.size() != 2) return UsageError(kKeygenUsage);
  const std::string& secret_path = paths[0];
  const std::string& public_path = paths[1];
  for (const std::string& path : paths) {
    // --force does not lift this check: it replaces files, not folders.
    if (DirectoryExists(path)) return Fail(path + ": is a folder");
    if (!force && FileExists(path)) return Fail(path + ": exists already (--force replaces it)");
  }
  // Compared through FullPath and not as typed, because one file can be spelled in two ways. With
  // a single file the public key would be renamed over the secret one.
  if (FullPath(secret_path) == FullPath(public_path))
    return Fail("the secret and the public key need two files");

  std::optional<Passphrase> passphrase;
  if (encrypted) {
    Result<Passphrase> asked =
        AskPassphrase("Passphrase for the new key: ", true,
                      std::string("no terminal to ask for a passphrase: set ") +
                          kPassphraseVariable + ", or use --unencrypted");
    if (!asked) return Fail(asked.message());
    // This also catches an environment variable that is set but empty.
    if (asked->text().empty())
      return Fail("an empty passphrase protects nothing: give one, or use --unencrypted");
    passphrase.emplace(std::move(*asked));
  }
  Result<TMinisignSecretKey> key = GenerateMinisignKey();
  if (!key) return Fail(key.message());
  const KeyWiper wiper{*key};
  // No value, as opposed to an empty string, stands for a key file without encryption. The view
  // points into `passphrase`, which must outlive it.
  std::optional<std::string_view> text;
  if (passphrase) text = passphrase->text();
  Result<std::string> secret_file = MinisignSecretKeyFile(*key, text);
  if (!secret_file) return Fail(secret_file.message());
  // The secret file goes first, so no public file appears without its secret half. If the public
  // write then fails, the secret file stays and a repeat needs --force.
  const Status secret_written = WriteInPlace(secret_path, *secret_file, true);
  // Wiped before the status is looked at, so that the failing path is covered too; with
  // --unencrypted this text holds the bare key.
  WipeSecret(*secret_file);
  if (!secret_written) return Fail(secret_written.message());
  if (Status written = WriteInPlace(public_path, MinisignPublicKeyFile(key->Public()), false);
      !written) {
    return Fail(written.message());
  }
  std::printf("%s\n", MinisignKeyLine(key->Public()).c_str());
  return kExitOk;
}

// The number after the one in `signature_path`'s trusted comment, 1 when
// there is no such file.
Result<uint64_t> NextSeq(const std::string& signature_path) {
  // Only a missing file starts the count at 1. One that cannot be read or parsed is an error, so
  // that the numbering does not silently begin again.
  if (!FileExists(signature_path)) return uint64_t{1};
  const Result<std::string> text = ReadWholeFile(signature_path);
  if (!text) return text.status();
  const Result<TMinisignSignature> signature = ParseMinisignSignature(*text);
  if (!signature) return Status::Error(signature_path + ": " + signature.message());
  const Result<TReleaseComment> comment = ParseReleaseComment(signature->TrustedComment);
  if (!comment) return Status::Error(signature_path + ": " + comment.message());
  // Adding 1 to the maximum would wrap to 0, which is below the first release number.
  if (comment->Seq == std::numeric_limits<uint64_t>::max())
    return Status::Error(signature_path + ": release " + std::to_string(comment->Seq) +
                         " has no next number");
  return comment->Seq + 1;
}

// Numbers are settled and both input files read before the passphrase is asked for. The old
// signature is replaced in the last step that can fail, so an error up to there leaves it as it
// was.
int Sign(const Args& args) {
  const std::optional<Words> words = SplitOptions(args, {"--key", "--seq", "--expires"});
  if (!words || words->rest.size() != 1 || words->options.size() != 3) {
    return UsageError(kSignUsage);
  }
  const std::string& file_path = words->rest[0];
  const std::string& key_path = words->options.at("--key");
  const std::string& seq_text = words->options.at("--seq");
  const std::string signature_path = file_path + kSignatureSuffix;
  const std::optional<uint64_t> days = ParsePositive(words->options.at("--expires"), kMaxDays);
  if (!days) {
    return Fail(words->options.at("--expires") + ": not a number of days (1 to " +
                std::to_string(kMaxDays) + ")");
  }
  uint64_t seq = 0;
  if (seq_text == "next") {
    const Result<uint64_t> next = NextSeq(signature_path);
    if (!next) return Fail(next.message() + " (--seq N gives the number)");
    seq = *next;
  } else if (const std::optional<uint64_t> given =
                 ParsePositive(seq_text, std::numeric_limits<uint64_t>::max())) {
    seq = *given;
    // Every player who took the release there would refuse an older one.
    if (const Result<uint64_t> next = NextSeq(signature_path); next && seq < *next - 1) {
      return Fail("release " + seq_text + " is older than release " + std::to_string(*next - 1) +
                  " signed in " + signature_path +
                  ", which players' patchers refuse (--seq next gives the one after it)");
    }
  } else {
    return Fail(seq_text + ": not a release number (1 to 18446744073709551615, or next)");
  }

  const Result<std::string> key_text = ReadWholeFile(key_path);
  if (!key_text) return Fail(key_text.message());
  const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(*key_text);
  if (!sealed) return Fail(key_path + ": " + sealed.message());
  const Result<std::string> file = ReadWholeFile(file_path);
  if (!file) return Fail(file.message());

  std::optional<Passphrase> passphrase;
  if (sealed->Encrypted) {
    Result<Passphrase> asked = AskPassphrase(
        "Passphrase for " + key_path + ": ", false,
        std::string("no terminal to ask for the key's passphrase: set ") + kPassphraseVariable);
    if (!asked) return Fail(asked.message());
    passphrase.emplace(std::move(*asked));
  }
  Result<TMinisignSecretKey> key =
      OpenMinisignSecretKey(*sealed, passphrase ? passphrase->text() : std::string());
  if (!key) return Fail(key_path + ": " + key.message());
  const KeyWiper wiper{*key};

  // Cut to whole seconds, as the expiry text has no smaller unit; Describe then prints the same
  // moment that is signed.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  TReleaseComment release;
  release.Seq = seq;
  release.Expires = now + std::chrono::days(*days);
  // NextSeq parses this text again on a later run, so its form must stay one that
  // ParseReleaseComment reads.
  const std::string comment =
      "seq=" + std::to_string(release.Seq) + " expires=" + FormatUtc(release.Expires);
  const Result<std::string> signature = SignMinisign(*file, *key, comment);
  if (!signature) return Fail(signature.message());
  if (Status written = WriteInPlace(signature_path, *signature, false); !written) {
    return Fail(written.message());
  }
  std::printf("%s\n", Describe(release).c_str());
  return kExitOk;
}

// A .pub file, or the key lines themselves.
Result<std::vector<TMinisignKey>> ReadKeys(const std::string& given) {
  // An existing file comes first: a word that names one is read as a file, and only otherwise
  // taken as key text.
  if (FileExists(given)) {
    const Result<std::string> text = ReadWholeFile(given);
    if (!text) return text.status();
    const Result<TMinisignKey> key = ParseMinisignKey(*text);
    if (!key) return Status::Error(given + ": " + key.message());
    return std::vector<TMinisignKey>{*key};
  }
  Result<std::vector<TMinisignKey>> keys = ParseReleaseKeys(given);
  // An empty list is refused as well, so that CheckRelease is not run without a key.
  if (!keys || keys->empty()) return Status::Error(given + ": neither a file nor a public key");
  return keys;
}

int Verify(const Args& args) {
  const std::optional<Words> words = SplitOptions(args, {"--key"});
  if (!words || words->rest.size() != 1 || words->options.size() != 1) {
    return UsageError(kVerifyUsage);
  }
  const std::string& file_path = words->rest[0];
  const Result<std::vector<TMinisignKey>> keys = ReadKeys(words->options.at("--key"));
  if (!keys) return Fail(keys.message());
  const Result<std::string> file = ReadWholeFile(file_path);
  if (!file) return Fail(file.message());
  const Result<std::string> signature = ReadWholeFile(file_path + kSignatureSuffix);
  if (!signature) return Fail(signature.message());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The last argument is the release already accepted. Sign writes numbers from 1 up, so 0 lies
  // below them all and no release is refused here as older.
  const TReleaseVerdict verdict = CheckRelease(*file, *signature, *keys, now, 0);
  if (!verdict.ok()) return Fail(file_path + ": " + verdict.Reason);
  std::printf("%s\n", Describe(verdict.Release).c_str());
  return kExitOk;
}

}  // namespace

int RunRelease(const Args& args) {
  if (args.empty()) return UsageError(kReleaseUsage);
  // The handlers get the words after their verb; args[0] exists because of the check above.
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "keygen") return Keygen(rest);
  if (args[0] == "sign") return Sign(rest);
  if (args[0] == "verify") return Verify(rest);
  if (args[0] == "snapshot") return RunSnapshot(rest);
  return UsageError(kReleaseUsage);
}

}  // namespace vask::pack
