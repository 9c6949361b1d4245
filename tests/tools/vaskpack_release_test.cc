// Runs the real `vaskpack release` on keys and signatures in a temporary
// folder, on both systems; what needs minisign itself is in
// vaskpack_release_minisign_test.cc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "release/minisign.h"
#include "release/release_check.h"
#include "release/secret_key.h"
#include "release/signing.h"
#include "support/case_name.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::Lines;
using test::ToolRun;

// Named once for the Windows and the POSIX branch below, so the two cannot drift apart.
constexpr const char* kPassphraseVariable = "VASKPACK_PASSPHRASE";

// VASKPACK_PASSPHRASE for the programs started while this lives.
class ScopedPassphrase {
 public:
  // Changes the environment of the test process itself, which the tools started afterwards
  // inherit.
  explicit ScopedPassphrase(const std::string& value) { Set(value.c_str()); }
  // Removes the variable and does not put back an earlier value. Two of these must therefore not
  // overlap: the one that ends first would take the passphrase away from the other.
  ~ScopedPassphrase() { Set(nullptr); }
  ScopedPassphrase(const ScopedPassphrase&) = delete;
  ScopedPassphrase& operator=(const ScopedPassphrase&) = delete;

 private:
  // A null `value` asks for removal.
  static void Set(const char* value) {
#if defined(_WIN32)
    // The Windows runtime has no setenv or unsetenv, so one call serves both cases there.
    _putenv_s(kPassphraseVariable, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(kPassphraseVariable, value, 1);
    } else {
      ::unsetenv(kPassphraseVariable);
    }
#endif
  }
};

// Cut to whole seconds because an expiry such as 2099-01-01T00:00:00Z has no fraction. With a
// finer clock, a start at 12:00:00.7 would seem later than the 12:00:00 that the tool wrote in
// that same second, and ExpectRelease would fail.
std::chrono::sys_seconds Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Keys and signatures are made by the tool in a temporary folder and then read back through the
// library's own parsers, so a test sees both what the tool printed and what it left on disk.
class VaskpackReleaseIntegrationTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }
  // A key pair made by the tool, unencrypted; returns its "RW..." line.
  std::string Keygen(const std::string& name) {
    const ToolRun run = Vaskpack(
        {"release", "keygen", dir_ / (name + ".key"), dir_ / (name + ".pub"), "--unencrypted"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Success has to be silent on stderr; the key line on stdout is all that a caller gets to
    // parse.
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines.size(), 1u) << run.out;
    // The check of the line count above does not stop the helper, so the empty case needs its own
    // answer before lines[0] is touched.
    return lines.empty() ? std::string() : lines[0];
  }
  // The trusted comment of FILE.minisig.
  std::string TrustedComment(const std::string& file) {
    const Result<TMinisignSignature> signature =
        ParseMinisignSignature(dir_.Read(file + ".minisig"));
    EXPECT_TRUE(signature.ok()) << signature.message();
    // Gives an empty text after a failed parse, so the caller's comparison fails instead of
    // reading a missing value.
    return signature.ok() ? signature->TrustedComment : std::string();
  }

  test::TempDir dir_;
  // Needs dir_ to exist already, so the two declarations must keep this order.
  const std::string release_ = dir_ / "plist.txt";
};

// "release N, expires T" with T DAYS after a moment between `before` and
// now; the release number and expiry it names.
void ExpectRelease(const ToolRun& run, uint64_t seq, int days, std::chrono::sys_seconds before) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  // ASSERT leaves just this helper; the calling test records the failure and goes on with its next
  // step.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const std::string prefix = "release " + std::to_string(seq) + ", expires ";
  // rfind with position 0 can match nowhere but at the start, so this reads as "begins with" and
  // pins the release number.
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  // The parser takes a whole release comment, so the printed expiry is put back into one. The
  // seq=1 is mere filling: the real number has already been checked in the prefix.
  const Result<TReleaseComment> comment =
      ParseReleaseComment("seq=1 expires=" + lines[0].substr(prefix.size()));
  ASSERT_TRUE(comment.ok()) << comment.message();
  // The tool read its clock somewhere between `before` and now, so the expiry must lie between
  // those two moments moved by `days`. If a run began at 10:00:00 and ended at 10:00:02, an expiry
  // from 10:00:00 to 10:00:02 that many days later is accepted.
  EXPECT_GE(comment->Expires, before + std::chrono::days(days));
  EXPECT_LE(comment->Expires, Now() + std::chrono::days(days));
}

// Follows one key from `keygen` through `sign` to `verify`, and compares each result of the tool
// with what the library makes of the same files.
TEST_F(VaskpackReleaseIntegrationTest, AKeyItMakesSignsWhatItVerifies) {
  const std::string line = Keygen("release");
  const Result<TMinisignKey> pub = ParseMinisignKey(dir_.Read("release.pub"));
  ASSERT_TRUE(pub.ok()) << pub.message();
  // The line on stdout and the .pub file must hold the same key, since either may be handed to
  // --key.
  EXPECT_EQ(line, MinisignKeyLine(*pub));
  const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(dir_.Read("release.key"));
  ASSERT_TRUE(sealed.ok()) << sealed.message();
  EXPECT_FALSE(sealed->Encrypted);

  dir_.Write("plist.txt", "7 patch7.thor\n");
  // Taken before the tool starts: it is the lower bound for the expiry, and a later reading could
  // lie past the tool's own.
  const auto before = Now();
  ExpectRelease(Vaskpack({"release", "sign", "--key", dir_ / "release.key", "--seq", "7",
                          "--expires", "30", release_}),
                7, 30, before);
  // The same decision the patcher makes, from the .pub file or the line.
  const TReleaseVerdict verdict =
      CheckRelease(dir_.Read("plist.txt"), dir_.Read("plist.txt.minisig"), {*pub}, Now(), 7);
  EXPECT_TRUE(verdict.ok()) << verdict.Reason;
  const std::string comment = TrustedComment("plist.txt");
  // The comment reads "seq=7 expires=T". Searching from position 4 skips the '=' of "seq=" and
  // finds the one at 13, so the text from 14 on is T. The expected line is thus built from the
  // signature and not from what `sign` printed.
  const std::string expected = "release 7, expires " + comment.substr(comment.find('=', 4) + 1);
  // --key takes a path, a bare key line or several lines at once. The third form adds a leading
  // blank and a second, unrelated key: one match among the keys is enough, and blanks around a
  // line do no harm.
  for (const std::string& key : {dir_ / "release.pub", line, " " + line + "\n" + Keygen("other")}) {
    const ToolRun run = Vaskpack({"release", "verify", "--key", key, release_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{expected});
  }
}

TEST_F(VaskpackReleaseIntegrationTest, NextTakesTheNumberAfterTheSignatureThere) {
  Keygen("release");
  dir_.Write("plist.txt", "1 patch1.thor\n");
  // Signs the same file over and over with a new number, so each call finds the signature that the
  // call before it left.
  const auto sign = [&](const std::string& seq) {
    return Vaskpack({"release", "sign", "--key", dir_ / "release.key", "--seq", seq, "--expires",
                     "1", release_});
  };
  // One early reading serves all the calls below, because it is a lower bound and later signatures
  // expire later.
  const auto before = Now();
  // There is no signature yet, so `next` starts at 1.
  ExpectRelease(sign("next"), 1, 1, before);
  ExpectRelease(sign("next"), 2, 1, before);
  // A number given outright may leave a gap; the `next` after it goes on from 41 to 42, not from 2
  // to 3.
  ExpectRelease(sign("41"), 41, 1, before);
  ExpectRelease(sign("next"), 42, 1, before);
  EXPECT_EQ(TrustedComment("plist.txt").rfind("seq=42 expires=", 0), 0u);
  // The same number again re-signs; a lower one would be refused as a
  // rollback by every patcher that took 42, and so by the tool.
  ExpectRelease(sign("42"), 42, 1, before);
  const ToolRun older = sign("7");
  EXPECT_EQ(older.exit_code, 1);
  EXPECT_NE(older.err.find("older than release 42"), std::string::npos) << older.err;
  // The refused run must leave the signature of release 42 as it was.
  EXPECT_EQ(TrustedComment("plist.txt").rfind("seq=42 expires=", 0), 0u);

  // `next` needs a number to go on from, and leaves what it cannot read.
  dir_.Write("plist.txt.minisig", "not a signature\n");
  const ToolRun garbled = sign("next");
  EXPECT_EQ(garbled.exit_code, 1);
  // The message has to name the unreadable file and point to --seq N, the way to go on without it.
  EXPECT_NE(garbled.err.find("plist.txt.minisig"), std::string::npos) << garbled.err;
  EXPECT_NE(garbled.err.find("--seq N"), std::string::npos) << garbled.err;
  EXPECT_EQ(dir_.Read("plist.txt.minisig"), "not a signature\n");
}

TEST_F(VaskpackReleaseIntegrationTest, KeygenKeepsExistingFilesUnlessForced) {
  const std::string first = Keygen("release");
  const std::string secret = dir_.Read("release.key");
  // Either file there is reason enough.
  for (const auto& [secret_path, public_path, existing] :
       {std::tuple(dir_ / "release.key", dir_ / "new.pub", dir_ / "release.key"),
        std::tuple(dir_ / "new.key", dir_ / "release.pub", dir_ / "release.pub")}) {
    // The first row has the secret file there already and the second the public one; the message
    // must name whichever of them exists.
    ExpectOneLineError(Vaskpack({"release", "keygen", secret_path, public_path, "--unencrypted"}),
                       1, "vaskpack: " + existing + ": exists already (--force replaces it)");
  }
  // Compared after both refusals, so a run that wrote the key before it looked at the public path
  // would be caught.
  EXPECT_EQ(dir_.Read("release.key"), secret);
  const ToolRun forced = Vaskpack({"release", "keygen", "--force", dir_ / "release.key",
                                   dir_ / "release.pub", "--unencrypted"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // --force makes a new pair and does not print the old one again, so both the public line and the
  // secret file must differ.
  EXPECT_NE(Lines(forced.out), std::vector<std::string>{first});
  EXPECT_NE(dir_.Read("release.key"), secret);
}

// scrypt at minisign's own limits: a few seconds a run.
TEST_F(VaskpackReleaseIntegrationTest, EncryptedKeyWithThePassphraseFromTheEnvironment) {
  {
    // The inner block ends this object's life before the next passphrase is set, as the class
    // needs.
    const ScopedPassphrase passphrase("open sesame");
    const ToolRun run = Vaskpack({"release", "keygen", dir_ / "release.key", dir_ / "release.pub"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(dir_.Read("release.key"));
  ASSERT_TRUE(sealed.ok()) << sealed.message();
  EXPECT_TRUE(sealed->Encrypted);
  // Compared with the library's constants, so a change of cost in the tool alone shows up here.
  EXPECT_EQ(sealed->Limits.OpsLimit, kMinisignScryptLimits.OpsLimit);
  EXPECT_EQ(sealed->Limits.MemLimit, kMinisignScryptLimits.MemLimit);

  dir_.Write("plist.txt", "3 patch3.thor\n");
  // This is no signature at all, yet signing over it succeeds further down because --seq 3 is
  // given outright; `next` would have to read it first.
  dir_.Write("plist.txt.minisig", "the old signature\n");
  const std::vector<std::string> sign = {
      "release", "sign", "--key", dir_ / "release.key", "--seq", "3", "--expires", "10", release_};
  {
    // Differs from the right passphrase by one character at the end.
    const ScopedPassphrase passphrase("open sesame!");
    ExpectOneLineError(
        Vaskpack(sign), 1,
        "vaskpack: " + (dir_ / "release.key") + ": wrong passphrase, or the key file is damaged");
    // The key is opened before anything is written, so a wrong passphrase costs the user no
    // existing signature.
    EXPECT_EQ(dir_.Read("plist.txt.minisig"), "the old signature\n");
  }
  const ScopedPassphrase passphrase("open sesame");
  ExpectRelease(Vaskpack(sign), 3, 10, Now());
  const ToolRun verified = Vaskpack({"release", "verify", "--key", dir_ / "release.pub", release_});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
}

struct RefusedCase {
  std::string name;
  std::string comment;  // signed by "release" unless `other_key`
  // Signs with a key made in the test process, which release.pub knows nothing of.
  bool other_key = false;
  // Rewrites plist.txt after it was signed, so the signature belongs to the earlier text.
  bool file_changed = false;
  std::string signature;  // instead of a signature, when set
  std::string reason;     // part of the message
};

// Inherits the helpers that run the tool and adds one RefusedCase per test.
class VaskpackReleaseRefusalIntegrationTest : public VaskpackReleaseIntegrationTest,
                                              public testing::WithParamInterface<RefusedCase> {};

// Signs through the library and not with `release sign`, because the tool demands --seq and
// --expires and so could not make the comments that lack one of them.
TEST_P(VaskpackReleaseRefusalIntegrationTest, ExitsWithTheReason) {
  const RefusedCase& row = GetParam();
  Keygen("release");
  const Result<TMinisignSecretKey> other = GenerateMinisignKey();
  ASSERT_TRUE(other.ok()) << other.message();
  const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(dir_.Read("release.key"));
  ASSERT_TRUE(sealed.ok()) << sealed.message();
  // Opens the very key that `keygen` wrote, so its signatures match release.pub and a refusal
  // comes from the row and not from a wrong key.
  const Result<TMinisignSecretKey> release = OpenMinisignSecretKey(*sealed, "");
  ASSERT_TRUE(release.ok()) << release.message();
  dir_.Write("plist.txt", "5 patch5.thor\n");
  // The text must equal what was written to plist.txt just above. If the two drift apart, the rows
  // about expiry or numbers fail as a changed file instead.
  const Result<std::string> signature =
      SignMinisign("5 patch5.thor\n", row.other_key ? *other : *release, row.comment);
  ASSERT_TRUE(signature.ok()) << signature.message();
  dir_.Write("plist.txt.minisig", row.signature.empty() ? *signature : row.signature);
  // Has to come after signing; done earlier, it would change the file without the signature being
  // any older.
  if (row.file_changed) dir_.Write("plist.txt", "6 patch6.thor\n");

  const ToolRun run = Vaskpack({"release", "verify", "--key", dir_ / "release.pub", release_});
  EXPECT_EQ(run.exit_code, 1);
  // Nothing may reach stdout on a refusal, so a script that reads the release line there cannot
  // take a refused file for a good one.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("vaskpack: " + release_ + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
}

// A std::string and not a char pointer, because the rows below join it to literals with +.
const std::string kLater = "2099-01-01T00:00:00Z";

// "none of the 1" counts the keys given to `verify`, which is one here. The texts are fragments,
// so the wording around them may change without breaking a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaskpackReleaseRefusalIntegrationTest,
    testing::Values(RefusedCase{"Expired", "seq=5 expires=2001-01-01T00:00:00Z", false, false, "",
                                "release 5 expired at 2001-01-01T00:00:00Z"},
                    RefusedCase{"NoExpiry", "seq=5", false, false, "", "expires="},
                    RefusedCase{"NoNumber", "expires=" + kLater, false, false, "", "seq="},
                    RefusedCase{"OtherKey", "seq=5 expires=" + kLater, true, false, "",
                                "none of the 1"},
                    RefusedCase{"FileChanged", "seq=5 expires=" + kLater, false, true, "",
                                "the file is not the one"},
                    RefusedCase{"NotASignatureFile", "seq=5 expires=" + kLater, false, false, "x\n",
                                "four lines"}),
    test::CaseName());

TEST_F(VaskpackReleaseIntegrationTest, FailuresAndUsageErrors) {
  Keygen("release");
  dir_.Write("plist.txt", "1 patch1.thor\n");
  // The second line is eight base64 characters, two of them padding, so it decodes to 3 + 1 = 4
  // bytes. The messages about "4 bytes" further down come from this.
  dir_.Write("not-a-key", "untrusted comment: x\nRWQAAA==\n");
  const std::string key = dir_ / "release.key";
  const std::string sign_usage =
      "usage: vaskpack release sign --key SECRET --seq N|next --expires DAYS FILE";
  const std::string verify_usage = "usage: vaskpack release verify --key PUBLIC FILE";
  const std::string keygen_usage =
      "usage: vaskpack release keygen SECRET PUBLIC [--unencrypted] [--force]";
  // Shown when the word after `release` is missing or unknown. Once that word is recognised, the
  // shorter usage of its own command appears.
  const std::string family_usage =
      "usage: vaskpack release keygen SECRET PUBLIC [--unencrypted] [--force] | release sign "
      "--key SECRET --seq N|next --expires DAYS FILE | release verify --key PUBLIC FILE | "
      "release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...] [--exclude PATTERN ...]";
  struct Case {
    std::vector<std::string> args;
    // 2 for a command line that does not fit the usage, 1 for one that was understood and then
    // failed.
    int exit_code;
    std::string line;
  };
  // The numbers sit at the edges: 0 is below the first release, and 18446744073709551616 is 2^64,
  // one more than 64 bits hold, so it must be refused and not wrap to 0. "1d" shows that trailing
  // characters are not dropped, and an option given twice is a usage error instead of the last one
  // winning.
  const std::vector<Case> cases = {
      {{"release"}, 2, family_usage},
      {{"release", "keygen", key}, 2, keygen_usage},
      {{"release", "keygen", "a", "b", "--encrypted"}, 2, keygen_usage},
      {{"release", "keygen", dir_.path(), "b", "--unencrypted"},
       1,
       "vaskpack: " + dir_.path() + ": is a folder"},
      {{"release", "keygen", dir_ / "same", dir_ / "same", "--unencrypted"},
       1,
       "vaskpack: the secret and the public key need two files"},
      {{"release", "sign", "--key", key, "--expires", "1", release_}, 2, sign_usage},
      {{"release", "sign", "--key", key, "--seq", "1", release_}, 2, sign_usage},
      {{"release", "sign", "--key", key, "--seq", "1", "--expires", "1"}, 2, sign_usage},
      {{"release", "sign", "--key", key, "--seq", "1", "--seq", "2", "--expires", "1", release_},
       2,
       sign_usage},
      {{"release", "sign", "--key", key, "--seq", "1", "--expires", "1", "--legacy", release_},
       2,
       sign_usage},
      {{"release", "sign", "--key", key, "--seq", "0", "--expires", "1", release_},
       1,
       "vaskpack: 0: not a release number (1 to 18446744073709551615, or next)"},
      {{"release", "sign", "--key", key, "--seq", "18446744073709551616", "--expires", "1",
        release_},
       1,
       "vaskpack: 18446744073709551616: not a release number (1 to 18446744073709551615, or next)"},
      {{"release", "sign", "--key", key, "--seq", "1", "--expires", "0", release_},
       1,
       "vaskpack: 0: not a number of days (1 to 36500)"},
      {{"release", "sign", "--key", key, "--seq", "1", "--expires", "1d", release_},
       1,
       "vaskpack: 1d: not a number of days (1 to 36500)"},
      {{"release", "sign", "--key", dir_ / "not-a-key", "--seq", "1", "--expires", "1", release_},
       1,
       "vaskpack: " + (dir_ / "not-a-key") +
           ": the secret key holds 4 bytes, not the 158 of a minisign secret key"},
      {{"release", "verify", release_}, 2, verify_usage},
      {{"release", "verify", "--key", "RWQnotakey", release_},
       1,
       "vaskpack: RWQnotakey: neither a file nor a public key"},
      {{"release", "verify", "--key", dir_ / "not-a-key", release_},
       1,
       "vaskpack: " + (dir_ / "not-a-key") +
           ": the public key holds 4 bytes, not the 42 of a minisign key"},
      {{"release", "destroy"}, 2, family_usage},
  };
  for (const Case& c : cases) {
    // Prints the argument list with a failure, as the rows have no names.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectOneLineError(Vaskpack(c.args), c.exit_code, c.line);
  }
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
