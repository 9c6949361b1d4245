// `vaskpack release` and the real minisign on each other's keys and
// signatures, and the passphrase asked at a terminal (a pseudo-terminal that
// Python's pty module drives). Linux only: minisign is a Linux tool here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "release/secret_key.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::Lines;
using test::ToolRun;

// Lies far enough ahead that a signature carrying it is not expired while the tests run. The tests
// paste it after "expires=" and look for the same text in what `verify` prints, so its spelling
// has to match the tool's own output format.
constexpr const char* kLater = "2099-01-01T00:00:00Z";

// Runs PROGRAM ARGS... on a pseudo-terminal, answering every prompt that
// asks for a passphrase with argv[1]; prints what the terminal showed and
// exits as the program did. Nothing comes from VASKPACK_PASSPHRASE there.
constexpr const char* kOnATerminal = R"(
import os, pty, sys
os.environ.pop("VASKPACK_PASSPHRASE", None)
answer = sys.argv[1].encode() + b"\n"
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
shown, answered = b"", 0
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
    while shown.lower().count(b"passphrase") > answered:
        os.write(fd, answer)
        answered += 1
sys.stdout.write(shown.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";

// Runs both tools on one temporary folder. Each signing writes plist.txt.minisig beside release_
// and replaces what was there, so a test has to check one signature before it makes the next.
class VaskpackMinisignIntegrationTest : public testing::Test {
 protected:
  // Started programs inherit this process's environment. A value left by the developer's shell or
  // by an earlier test would answer for the passphrase and hide a prompt, so the variable goes
  // both before and after each test.
  void SetUp() override { ::unsetenv("VASKPACK_PASSPHRASE"); }
  void TearDown() override { ::unsetenv("VASKPACK_PASSPHRASE"); }

  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }
  ToolRun Minisign(const std::vector<std::string>& args) {
    return test::RunTool(MINISIGN_PATH, args, dir_);
  }
  // minisign with `passphrase` on its standard input, where it reads one
  // when that is no terminal (twice for -G).
  ToolRun MinisignWithPassphrase(const std::string& passphrase,
                                 const std::vector<std::string>& args) {
    // With `sh -c SCRIPT A B C`, A becomes $0 and the rest become "$@". The passphrase thus
    // arrives as a plain word that the shell does not parse, so blanks in "our secret" survive.
    // The exit code of a pipeline is that of its last command, here minisign's, which is what the
    // tests look at.
    std::vector<std::string> words = {"-c", "printf '%s\\n%s\\n' \"$0\" \"$0\" | \"$@\"",
                                      passphrase, MINISIGN_PATH};
    // These follow MINISIGN_PATH, so "$@" expands to the program and then its own arguments.
    words.insert(words.end(), args.begin(), args.end());
    return test::RunTool("/bin/sh", words, dir_);
  }
  // minisign finds the signature by itself, by adding .minisig to the name given with -m. The
  // check looks for `comment` as the start of the trusted comment, so a shorter text would match
  // too.
  void ExpectMinisignAccepts(const std::string& pub, const std::string& comment) {
    const ToolRun run = Minisign({"-V", "-p", dir_ / pub, "-m", release_});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Trusted comment: " + comment), std::string::npos) << run.out;
  }
  // Compares all of stdout with one line, so an extra line of output fails as well as a wrong
  // release number or expiry.
  void ExpectVaskpackAccepts(const std::string& pub, const std::string& line) {
    const ToolRun run = Vaskpack({"release", "verify", "--key", dir_ / pub, release_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{line});
  }
  std::string TrustedComment() {
    const std::string text = dir_.Read("plist.txt.minisig");
    // The search starts at the first line break because the first line, "untrusted comment: ...",
    // itself contains "trusted comment: ". The 17 is the length of that label with its trailing
    // blank, so `start` lands on the first character of the comment.
    const size_t start = text.find("trusted comment: ", text.find('\n')) + 17;
    return text.substr(start, text.find('\n', start) - start);
  }
  // What `vaskpack release sign` printed, as `verify` prints it.
  static std::string Printed(const ToolRun& run) {
    // A helper that returns a value cannot use ASSERT, which needs a void function, so a failure
    // is recorded and the helper still has to return something.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Output that is not exactly one line comes back whole in brackets, so the later comparison
    // with `verify` fails and shows what was printed.
    return lines.size() == 1 ? lines[0] : "(" + run.out + ")";
  }

  test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string release_ = dir_ / "plist.txt";
};

// Covers three pairings: a minisign key used by vaskpack, a vaskpack key whose signatures minisign
// reads, and a vaskpack key that minisign signs with. The release numbers rise from 8 to 10, so a
// stale signature from an earlier step cannot pass for the new one.
TEST_F(VaskpackMinisignIntegrationTest, UnencryptedKeysOfEitherToolSignForTheOther) {
  dir_.Write("plist.txt", "8 patch8.thor\n");
  ASSERT_EQ(Minisign({"-G", "-W", "-p", dir_ / "theirs.pub", "-s", dir_ / "theirs.key"}).exit_code,
            0);
  const std::string signed_theirs = Printed(Vaskpack(
      {"release", "sign", "--key", dir_ / "theirs.key", "--seq", "8", "--expires", "5", release_}));
  // Takes the comment from the signature just written, since its expiry depends on the clock and
  // cannot be spelled out here.
  ExpectMinisignAccepts("theirs.pub", TrustedComment());
  ExpectVaskpackAccepts("theirs.pub", signed_theirs);

  ASSERT_EQ(Vaskpack({"release", "keygen", dir_ / "ours.key", dir_ / "ours.pub", "--unencrypted"})
                .exit_code,
            0);
  const std::string signed_ours = Printed(Vaskpack(
      {"release", "sign", "--key", dir_ / "ours.key", "--seq", "9", "--expires", "5", release_}));
  ExpectMinisignAccepts("ours.pub", TrustedComment());
  ExpectVaskpackAccepts("ours.pub", signed_ours);

  const std::string comment = std::string("seq=10 expires=") + kLater;
  const ToolRun made = Minisign({"-S", "-s", dir_ / "ours.key", "-m", release_, "-t", comment});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  // The free text "seq=10 expires=2099-01-01T00:00:00Z" that minisign signed has to come back as
  // "release 10, expires 2099-01-01T00:00:00Z".
  ExpectVaskpackAccepts("ours.pub", std::string("release 10, expires ") + kLater);
}

// scrypt at minisign's limits, four times: the slowest test here.
TEST_F(VaskpackMinisignIntegrationTest, EncryptedKeysOfEitherToolSignForTheOther) {
  dir_.Write("plist.txt", "11 patch11.thor\n");
  const ToolRun made = MinisignWithPassphrase(
      "their secret", {"-G", "-p", dir_ / "theirs.pub", "-s", dir_ / "theirs.key"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  ::setenv("VASKPACK_PASSPHRASE", "their secret", 1);
  // No terminal is involved here: the tool gets the passphrase from the variable set just above.
  const std::string signed_theirs =
      Printed(Vaskpack({"release", "sign", "--key", dir_ / "theirs.key", "--seq", "11", "--expires",
                        "5", release_}));
  ExpectMinisignAccepts("theirs.pub", TrustedComment());
  ExpectVaskpackAccepts("theirs.pub", signed_theirs);

  ::setenv("VASKPACK_PASSPHRASE", "our secret", 1);
  ASSERT_EQ(Vaskpack({"release", "keygen", dir_ / "ours.key", dir_ / "ours.pub"}).exit_code, 0);
  // The same algorithms and limits as minisign's own encrypted key.
  const Result<TSealedSecretKey> ours = ParseMinisignSecretKeyFile(dir_.Read("ours.key"));
  const Result<TSealedSecretKey> theirs = ParseMinisignSecretKeyFile(dir_.Read("theirs.key"));
  // Both results are read through -> below, which needs them to hold a value, hence ASSERT and not
  // EXPECT.
  ASSERT_TRUE(ours.ok() && theirs.ok()) << ours.message() << theirs.message();
  EXPECT_TRUE(ours->Encrypted && theirs->Encrypted);
  // These limits are read from the key files, and whoever opens a key has to derive with the same
  // ones.
  EXPECT_EQ(ours->Limits.OpsLimit, theirs->Limits.OpsLimit);
  EXPECT_EQ(ours->Limits.MemLimit, theirs->Limits.MemLimit);
  const std::string comment = std::string("seq=12 expires=") + kLater;
  const ToolRun minisign_signed = MinisignWithPassphrase(
      "our secret", {"-S", "-s", dir_ / "ours.key", "-m", release_, "-t", comment});
  ASSERT_EQ(minisign_signed.exit_code, 0) << minisign_signed.out << minisign_signed.err;
  ExpectVaskpackAccepts("ours.pub", std::string("release 12, expires ") + kLater);
}

TEST_F(VaskpackMinisignIntegrationTest, VerifyDecidesOnMinisignsSignatures) {
  dir_.Write("plist.txt", "13 patch13.thor\n");
  // Both pairs are made by minisign, but `verify` below is given release.pub throughout; "other"
  // exists for a signature by a key that it was not told about.
  for (const char* name : {"release", "other"}) {
    const std::string key = name;
    ASSERT_EQ(
        Minisign({"-G", "-W", "-p", dir_ / (key + ".pub"), "-s", dir_ / (key + ".key")}).exit_code,
        0);
  }
  struct Case {
    const char* name;
    const char* key;
    // Empty means that -t is left out and minisign writes its own default comment, which has no
    // seq=.
    std::string comment;
    int exit_code;
    std::string said;  // part of stdout on success, of stderr otherwise
  };
  // "Notes" shows that words before seq= are skipped: "build 4711 seq=14 ..." is release 14, not
  // 4711. The failing rows are told apart by the text on stderr, because they share exit code 1.
  const std::vector<Case> cases = {
      {"Taken", "release", std::string("seq=13 expires=") + kLater, 0,
       std::string("release 13, expires ") + kLater},
      {"Notes", "release", std::string("build 4711 seq=14 expires=") + kLater, 0, "release 14,"},
      {"Expired", "release", "seq=13 expires=2020-02-02T00:00:00Z", 1,
       "release 13 expired at 2020-02-02T00:00:00Z"},
      {"NoNumber", "release", std::string("expires=") + kLater, 1, "seq="},
      {"MinisignsDefaultComment", "release", "", 1, "seq="},
      {"OtherKey", "other", std::string("seq=13 expires=") + kLater, 1, "none of the 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sign = {"-S", "-s", dir_ / (std::string(c.key) + ".key"), "-m",
                                     release_};
    if (!c.comment.empty()) sign.insert(sign.end(), {"-t", c.comment});
    const ToolRun made = Minisign(sign);
    // The rows that `verify` must refuse are still well-made minisign signatures. Signing has to
    // succeed for them too, or the refusal would prove nothing about the comment or the key.
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const ToolRun run = Vaskpack({"release", "verify", "--key", dir_ / "release.pub", release_});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE((c.exit_code == 0 ? run.out : run.err).find(c.said), std::string::npos)
        << run.out << run.err;
  }
}

// Ctrl-C at the prompt, then whether the terminal echoes again: prints
// "echo on" or "echo off" after what the terminal showed.
constexpr const char* kInterruptedOnATerminal = R"(
import os, pty, sys, termios
os.environ.pop("VASKPACK_PASSPHRASE", None)
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
shown = b""
while b"passphrase" not in shown.lower():
    chunk = os.read(fd, 1024)
    if not chunk:
        break
    shown += chunk
os.write(fd, b"half a pass\x03")
status = os.waitpid(pid, 0)[1]
echo = termios.tcgetattr(fd)[3] & termios.ECHO
sys.stdout.write("echo on" if echo else "echo off")
sys.exit(0 if os.WIFSIGNALED(status) else 1)
)";

// The script waits for the prompt before it writes, so the interrupt arrives while the tool is
// reading. The terminal turns the byte \x03 into SIGINT for the foreground program.
TEST_F(VaskpackMinisignIntegrationTest, ACtrlCAtThePromptLeavesTheTerminalEchoing) {
  const ToolRun keygen = test::RunTool("/usr/bin/python3",
                                       {"-c", kInterruptedOnATerminal, VASKPACK_PATH, "release",
                                        "keygen", dir_ / "release.key", dir_ / "release.pub"},
                                       dir_);
  // The script exits with 0 just when the program was ended by a signal. A tool that caught the
  // interrupt and then exited by itself would give 1 here, even with echo restored.
  EXPECT_EQ(keygen.exit_code, 0) << "ended by the signal: " << keygen.out << keygen.err;
  EXPECT_EQ(keygen.out, "echo on") << keygen.err;
  EXPECT_FALSE(FileExists(dir_ / "release.key"));
}

TEST_F(VaskpackMinisignIntegrationTest, AsksThePassphraseAtTheTerminalWithoutEcho) {
  const std::string secret = "typed at the terminal";
  // After -c, sys.argv[1] is the secret and sys.argv[2] the tool, so the script runs everything
  // from the second argument on. The order of these words matters.
  const ToolRun keygen = test::RunTool("/usr/bin/python3",
                                       {"-c", kOnATerminal, secret, VASKPACK_PATH, "release",
                                        "keygen", dir_ / "release.key", dir_ / "release.pub"},
                                       dir_);
  EXPECT_EQ(keygen.exit_code, 0) << keygen.out << keygen.err;
  // Each of the two prompts holds the word "passphrase" once, and the script types one answer per
  // occurrence. A prompt that used the word twice would be sent an answer too many.
  EXPECT_NE(keygen.out.find("Passphrase for the new key: "), std::string::npos) << keygen.out;
  EXPECT_NE(keygen.out.find("The same passphrase again: "), std::string::npos) << keygen.out;
  // The output holds all that the terminal showed, so the secret would turn up here if echo had
  // been on while it was typed.
  EXPECT_EQ(keygen.out.find(secret), std::string::npos) << "echoed: " << keygen.out;

  // The key's owner alone may read it.
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "release.key").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  dir_.Write("plist.txt", "15 patch15.thor\n");
  // Opening the key with the same secret shows that the tool took the typed line whole, with its
  // blanks and without the line break. `verify` is not run on this signature, so "seq=15" needs no
  // expiry.
  const ToolRun minisign_signed = MinisignWithPassphrase(
      secret, {"-S", "-s", dir_ / "release.key", "-m", release_, "-t", "seq=15"});
  EXPECT_EQ(minisign_signed.exit_code, 0) << minisign_signed.out << minisign_signed.err;

  // Without a terminal, and nothing in the environment, nothing is guessed.
  const ToolRun detached = test::RunTool(
      "/usr/bin/setsid", {"-w", VASKPACK_PATH, "release", "keygen", dir_ / "b.key", dir_ / "b.pub"},
      dir_);
  // setsid starts the tool in a new session, which has no controlling terminal, and -w makes it
  // wait and pass on the tool's exit code. SetUp has already removed the variable, so no source
  // for a passphrase is left.
  test::ExpectOneLineError(detached, 1,
                           "vaskpack: no terminal to ask for a passphrase: set "
                           "VASKPACK_PASSPHRASE, or use --unencrypted");
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
