// The cases of signature_cases.h against key pairs and signatures the real
// minisign makes for each run, so that the check follows the tool rather
// than files it made once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "release/minisign.h"
#include "release/signature_cases.h"
#include "release/signing.h"
#include "support/case_name.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Returns void because ASSERT_EQ can only leave a void function. A failed run ends this helper
// alone; the caller carries on with whatever files exist.
void Minisign(const test::TempDir& dir, const std::vector<std::string>& args) {
  const test::ToolRun run = test::RunTool(MINISIGN_PATH, args, dir);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
}

// -W makes the secret key without a password, so the later signing runs have nothing to prompt
// for. When the public key does not parse, the failure is recorded and an empty key comes back, so
// callers still run on.
TMinisignKey MadeKey(const test::TempDir& dir, const std::string& name) {
  Minisign(dir, {"-G", "-W", "-p", dir / (name + ".pub"), "-s", dir / (name + ".key")});
  Result<TMinisignKey> key = ParseMinisignKey(dir.Read(name + ".pub"));
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? *key : TMinisignKey{};
}

class MinisignToolIntegrationTest : public testing::TestWithParam<test::SignatureCase> {
 protected:
  // Runs once before the suite's first case; the key pairs and both signatures are then shared by
  // all cases, which read them and change only their own copies.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    signer_ = MadeKey(*dir_, "signer");
    other_ = MadeKey(*dir_, "other");
    dir_->Write("release.txt", "patch-list 7\nclient.exe\n");
    const std::string comment = "seq=3 expires=2030-01-01T00:00:00Z";
    Minisign(*dir_, {"-S", "-s", *dir_ / "signer.key", "-m", *dir_ / "release.txt", "-t", comment});
    // The first signature took minisign's default name, release.txt.minisig. Without -x this
    // legacy one would go to the same name and replace it.
    Minisign(*dir_, {"-S", "-l", "-s", *dir_ / "signer.key", "-m", *dir_ / "release.txt", "-x",
                     *dir_ / "release.txt.legacy.minisig", "-t", comment});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<test::TempDir> dir_;
  static TMinisignKey signer_;
  static TMinisignKey other_;
};

std::unique_ptr<test::TempDir> MinisignToolIntegrationTest::dir_;
TMinisignKey MinisignToolIntegrationTest::signer_;
TMinisignKey MinisignToolIntegrationTest::other_;

TEST_P(MinisignToolIntegrationTest, StopsAtTheRightStep) {
  for (const char* signature : {"release.txt.minisig", "release.txt.legacy.minisig"}) {
    SCOPED_TRACE(signature);
    // Built anew for each signature, so what change() does in one round cannot reach the next. The
    // key list starts with signer_ alone; other_ is handed over beside it.
    test::SignedRelease release{
        dir_->Read("release.txt"), dir_->Read(signature), {signer_}, other_};
    GetParam().change(release);
    const TSignatureCheck check = VerifyMinisign(release.File, release.Signature, release.Keys);
    // One expected step serves both signatures: a case must stop at the same point whether the
    // signature is hashed or legacy.
    EXPECT_EQ(check.Step, GetParam().expected) << check.Reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MinisignToolIntegrationTest,
                         testing::ValuesIn(test::SignatureCases()), test::CaseName());

// An empty release signs and checks too, the legacy way included (the
// file itself is the message then).
TEST(MinisignEmptyFileIntegrationTest, Verifies) {
  const test::TempDir dir;
  const TMinisignKey key = MadeKey(dir, "signer");
  dir.Write("empty", "");
  Minisign(dir, {"-S", "-s", dir / "signer.key", "-m", dir / "empty", "-t", "seq=1"});
  Minisign(dir, {"-S", "-l", "-s", dir / "signer.key", "-m", dir / "empty", "-x",
                 dir / "empty.legacy.minisig", "-t", "seq=1"});
  for (const char* signature : {"empty.minisig", "empty.legacy.minisig"}) {
    // The empty string stands for the content of the file signed above, so the two must stay the
    // same.
    const TSignatureCheck check = VerifyMinisign("", dir.Read(signature), {key});
    EXPECT_TRUE(check.ok()) << signature << ": " << check.Reason;
  }
}

// What we sign, minisign verifies, both ways of signing, under our key id.
TEST(MinisignVerifiesOursIntegrationTest, AcceptsOurSignatures) {
  const test::TempDir dir;
  const Result<TMinisignSecretKey> key = GenerateMinisignKey();
  ASSERT_TRUE(key.ok()) << key.message();
  dir.Write("ours.pub", MinisignPublicKeyFile(key->Public()));
  dir.Write("release.txt", "patch-list 7\n");
  const std::string comment = "seq=12 expires=2030-01-01T00:00:00Z";
  for (const TMinisignAlgorithm algorithm :
       {TMinisignAlgorithm::kHashed, TMinisignAlgorithm::kLegacy}) {
    // The message must match the bytes written to release.txt above, since minisign checks the
    // file and not this literal.
    const Result<std::string> signature = SignMinisign("patch-list 7\n", *key, comment, algorithm);
    ASSERT_TRUE(signature.ok()) << signature.message();
    // Each round overwrites the name minisign looks for beside the -m file, so the verification
    // has to run before the next algorithm's turn.
    dir.Write("release.txt.minisig", *signature);
    const test::ToolRun run = test::RunTool(
        MINISIGN_PATH, {"-V", "-p", dir / "ours.pub", "-m", dir / "release.txt"}, dir);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Trusted comment: " + comment), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace vask
