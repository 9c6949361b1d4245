/*
 * Checks how minisign keys, signature files and release comments are parsed and verified, with
 * expected results taken from fixture files rather than from keys made during the run. Three
 * tables drive the parameterized tests: each row gives an input, or a change to a signed release,
 * and the step or the part of the reason that must come back. In the key and comment tables an
 * empty expected reason marks a row that must parse. The key table edits the fixtures' text, and
 * gtest builds it while registering tests, so the data directory must be readable before the first
 * test runs.
 */
#include "release/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "release/signature_cases.h"
#include "support/case_name.h"

namespace vask {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

// A failed read is recorded with EXPECT because ASSERT macros return without a value and so cannot
// be used in a function that returns one. The caller goes on with an empty string, while the
// failure still marks the run.
std::string Fixture(const std::string& name) {
  Result<std::string> bytes = ReadWholeFile(std::string(VASK_TEST_DATA_DIR) + "/release/" + name);
  EXPECT_TRUE(bytes.ok()) << bytes.message();
  return bytes.ok() ? *bytes : std::string();
}

// On a parse failure the caller gets a default key, so later mismatches in the same test may only
// be the echo of this first failure.
TMinisignKey FixtureKey(const std::string& name) {
  Result<TMinisignKey> key = ParseMinisignKey(Fixture(name));
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? *key : TMinisignKey{};
}

// The public key's line alone, as operators paste it into ReleaseKeys.
std::string KeyLine(const std::string& pub) {
  // Text without a line break makes find return npos, and adding 1 wraps that to 0, so the whole
  // text comes back. This works on a .minisig as well, whose second line holds the signature.
  const size_t start = pub.find('\n') + 1;
  return pub.substr(start, pub.find('\n', start) - start);
}

class MinisignFixtureTest : public testing::TestWithParam<test::SignatureCase> {};

// Runs each row against both the prehashed and the legacy signature of the same file, since the
// step that fails must not depend on the algorithm.
TEST_P(MinisignFixtureTest, StopsAtTheRightStep) {
  for (const char* signature : {"release.txt.minisig", "release.txt.legacy.minisig"}) {
    SCOPED_TRACE(signature);
    // Built anew in each pass because the row's change edits the release in place; a shared one
    // would carry the first pass's damage into the second.
    test::SignedRelease release{Fixture("release.txt"),
                                Fixture(signature),
                                {FixtureKey("release.pub")},
                                FixtureKey("other.pub")};
    GetParam().change(release);
    const TSignatureCheck check = VerifyMinisign(release.File, release.Signature, release.Keys);
    EXPECT_EQ(check.Step, GetParam().expected) << check.Reason;
    // A reason must be present exactly when the check fails: a silent failure is an error here,
    // and so is a success that still carries a reason.
    EXPECT_EQ(check.Reason.empty(), check.ok()) << check.Reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MinisignFixtureTest, testing::ValuesIn(test::SignatureCases()),
                         test::CaseName());

// Pins what the parser reads from real files: the algorithm of each form, the trusted comment
// without its prefix, and a key id equal to the one in the public key.
TEST(MinisignTest, ReadsWhatMinisignWrote) {
  const Result<TMinisignSignature> hashed = ParseMinisignSignature(Fixture("release.txt.minisig"));
  const Result<TMinisignSignature> legacy =
      ParseMinisignSignature(Fixture("release.txt.legacy.minisig"));
  ASSERT_TRUE(hashed.ok()) << hashed.message();
  ASSERT_TRUE(legacy.ok()) << legacy.message();
  EXPECT_EQ(hashed->Algorithm, TMinisignAlgorithm::kHashed);
  EXPECT_EQ(legacy->Algorithm, TMinisignAlgorithm::kLegacy);
  EXPECT_EQ(hashed->TrustedComment, "seq=3 expires=2030-01-01T00:00:00Z");
  const TMinisignKey key = FixtureKey("release.pub");
  EXPECT_EQ(hashed->KeyId, key.KeyId);
  EXPECT_EQ(legacy->KeyId, key.KeyId);

  // minisign shows a key id as a 64-bit number kept little-endian.
  EXPECT_EQ(key.KeyId, (TMinisignKeyId{0x1C, 0xB9, 0x8B, 0xEF, 0xB5, 0xF2, 0xDB, 0xBF}));
  // The only key offered is another signer's, so the check fails and its reason must name the
  // signature's key id. The bytes 1C B9 ... DB BF are printed last byte first, which gives
  // BFDBF2B5EF8BB91C.
  const TSignatureCheck check =
      VerifyMinisign(Fixture("release.txt"), *hashed, {FixtureKey("other.pub")});
  EXPECT_NE(check.Reason.find("BFDBF2B5EF8BB91C"), std::string::npos) << check.Reason;
}

// One text handed to ParseMinisignKey. The error is matched as a substring, so wording around it
// can change without breaking the row.
struct KeyCase {
  std::string name;
  std::string text;
  std::string error;  // part of the reason; empty: the fixture's key
};

class MinisignKeyTest : public testing::TestWithParam<KeyCase> {};

// Rows that must parse are compared with release.pub in both key id and key bytes, so a parser
// that accepts the text but reads the wrong bytes still fails.
TEST_P(MinisignKeyTest, ParsesOrSaysWhy) {
  const Result<TMinisignKey> key = ParseMinisignKey(GetParam().text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(key.ok()) << key.message();
    const TMinisignKey expected = FixtureKey("release.pub");
    EXPECT_EQ(key->KeyId, expected.KeyId);
    EXPECT_EQ(key->PublicKey, expected.PublicKey);
  } else {
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.message().find(GetParam().error), std::string::npos) << key.message();
  }
}

// A key line is 56 base64 digits for 42 bytes: 2 of algorithm, 8 of key id and 32 of key. Cutting
// it to 52 digits leaves a whole number of groups, so it decodes and fails on its size, 39 bytes;
// cutting it to 55 breaks the last group and fails as base64 instead.
std::vector<KeyCase> KeyCases() {
  const std::string pub = Fixture("release.pub");
  const std::string line = KeyLine(pub);
  std::string crlf = pub;
  // Only the first line break becomes CRLF here, which is the one between the comment and the key.
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  // A signature line starts with an algorithm and a key id like a key line, but holds 2 + 8 + 64 =
  // 74 bytes, so its size gives it away.
  const std::string signature_line = KeyLine(Fixture("release.txt.minisig"));
  // "RW" decodes to 0x45 0x64; with "Q" as the first digit the first byte becomes 0x41, hence
  // 0x4164 in the reason. In the libgcrypt row 44 digits keep 33 bytes and twelve "A" add 9 zero
  // bytes, so the size stays 42 and only the point itself is wrong.
  return {
      {"TheLine", line, ""},
      {"TheLineAmidBlanks", " \t" + line + "\r\n\n", ""},
      {"ThePublicKeyFile", pub, ""},
      {"ThePublicKeyFileWithCrLf", crlf, ""},
      {"Empty", "", "not a line of base64"},
      {"NotBase64", "RW" + line.substr(0, 50) + "!!!!", "not a line of base64"},
      {"BlankInside", line.substr(0, 20) + " " + line.substr(20), "not a line of base64"},
      {"UnpaddedLength", line.substr(0, 55), "not a line of base64"},
      {"Shorter", line.substr(0, 52), "holds 39 bytes"},
      {"ASignatureLine", signature_line, "holds 74 bytes"},
      {"OtherAlgorithm", "Q" + line.substr(1), "algorithm is 0x4164"},
      {"ThreeLines", pub + "untrusted comment: more\n", "two lines"},
      {"TwoKeyLines", line + "\n" + line, "not a line of base64"},
      {"ControlCharacterInTheComment", "untrusted comment: \x1b[2J\n" + line, "first line"},
      // A point libgcrypt would abort the process on: y's top 64 bits zero.
      {"APointThatStopsLibgcrypt", line.substr(0, 44) + "AAAAAAAAAAAA", "no Ed25519 key"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, MinisignKeyTest, testing::ValuesIn(KeyCases()), test::CaseName());

// Blanks, tabs and line ends of either kind separate keys, and a run of them yields no empty
// entry. The keys keep the order they were written in.
TEST(MinisignTest, ReleaseKeysAreSeparatedByBlanks) {
  const std::string line = KeyLine(Fixture("release.pub"));
  const std::string other = KeyLine(Fixture("other.pub"));
  const Result<std::vector<TMinisignKey>> keys =
      ParseReleaseKeys("\n\t" + line + "\r\n\r\n" + other + " \n");
  ASSERT_TRUE(keys.ok()) << keys.message();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].KeyId, FixtureKey("release.pub").KeyId);
  EXPECT_EQ((*keys)[1].KeyId, FixtureKey("other.pub").KeyId);

  // Blank text is an empty list rather than an error.
  const Result<std::vector<TMinisignKey>> none = ParseReleaseKeys(" \n");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // One bad entry refuses the whole list. The count in the reason starts at 1, and rfind from
  // position 0 makes this a test of the message's beginning.
  const Result<std::vector<TMinisignKey>> bad = ParseReleaseKeys(line + " RWQ=");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().rfind("release key 2: ", 0), 0u) << bad.message();
}

// Each text breaks one rule of the file's shape, and the reason must point to the line or the
// limit concerned.
TEST(MinisignTest, RefusesSignatureFilesOfAnotherShape) {
  const std::string signature = Fixture("release.txt.minisig");
  std::string control = signature;
  control.insert(control.find("seq="), "\x1b[1m");
  std::string long_comment = signature;
  // The inserted run alone is 8192 bytes, so together with the text already there it passes the
  // limit.
  long_comment.insert(long_comment.find("seq="), 8192, 'x');
  std::string other_algorithm = signature;
  // Index 1 is the signature line. Its first two bytes are "ED", 0x45 0x44, and the changed digit
  // turns the first into 0x41, which the reason shows as 0x4144.
  test::EditLine(other_algorithm, 1, [](std::string& l) { l[0] = 'Q'; });
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {control, "line 3"},
           {long_comment, "at most 8192 bytes"},
           {other_algorithm, "algorithm is 0x4144"},
           {"untrusted comment: x\nRWQ=\ntrusted comment: x\nRWQ=\n", "line 2"},
       }) {
    const Result<TMinisignSignature> parsed = ParseMinisignSignature(text);
    ASSERT_FALSE(parsed.ok()) << error;
    EXPECT_NE(parsed.message().find(error), std::string::npos) << parsed.message();
  }
}

// The number and expiry are compared only when error is empty; rows that must fail leave them at
// zero.
struct CommentCase {
  std::string name;
  std::string comment;
  uint64_t seq = 0;
  sys_seconds expires{};
  std::string error;  // part of the reason; empty when it parses
};

class ReleaseCommentTest : public testing::TestWithParam<CommentCase> {};

TEST_P(ReleaseCommentTest, ParsesOrSaysWhy) {
  const Result<TReleaseComment> parsed = ParseReleaseComment(GetParam().comment);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed->Seq, GetParam().seq);
    EXPECT_EQ(parsed->Expires, GetParam().expires);
  } else {
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.message().find(GetParam().error), std::string::npos) << parsed.message();
  }
}

// Words are split at blanks and tabs, may come in either order, and unknown ones are passed over,
// but each of seq= and expires= must appear exactly once. Times take one spelling only: fixed
// widths, a capital Z and a date that exists.
std::vector<CommentCase> CommentCases() {
  using namespace std::chrono;
  const sys_seconds y2030 = sys_days(year(2030) / January / 1);
  // This is 2^64 - 1, the largest number that fits; the SeqBeyond64Bits row is one more and must
  // be refused rather than wrap to 0.
  const std::string max = "18446744073709551615";
  // The leading blank lets this be appended straight to a number. NoSeq drops it with substr(1),
  // and SeqEmpty relies on it to leave nothing after "seq=".
  const std::string later = " expires=2030-01-01T00:00:00Z";
  return {
      {"AsReleasesWriteIt", "seq=3" + later, 3, y2030, ""},
      {"OtherOrderWithNotes", "file:patch.txt expires=2030-01-01T00:00:00Z\tseq=3", 3, y2030, ""},
      {"LargestSeq", "seq=" + max + later, UINT64_MAX, y2030, ""},
      {"LeapDayLastSecond", "seq=0 expires=2024-02-29T23:59:59Z", 0,
       sys_days(year(2024) / February / 29) + hours(23) + minutes(59) + seconds(59), ""},
      {"TheEpoch", "seq=1 expires=1970-01-01T00:00:00Z", 1, sys_seconds{}, ""},

      {"Empty", "", 0, {}, "no seq=N"},
      {"NoExpiry", "seq=3", 0, {}, "no expires="},
      {"NoSeq", later.substr(1), 0, {}, "no seq=N"},
      {"SeqTwice", "seq=3 seq=4" + later, 0, {}, "seq= twice"},
      {"ExpiresTwice", "seq=3" + later + later, 0, {}, "expires= twice"},
      {"SeqBeyond64Bits", "seq=18446744073709551616" + later, 0, {}, "64 bits"},
      {"SeqEmpty", "seq=" + later, 0, {}, "64 bits"},
      {"SeqSigned", "seq=+3" + later, 0, {}, "64 bits"},
      {"SeqHex", "seq=0x3" + later, 0, {}, "64 bits"},
      {"NoLeapDay", "seq=3 expires=2023-02-29T00:00:00Z", 0, {}, "expires="},
      {"Month13", "seq=3 expires=2030-13-01T00:00:00Z", 0, {}, "expires="},
      {"Day0", "seq=3 expires=2030-01-00T00:00:00Z", 0, {}, "expires="},
      {"Hour24", "seq=3 expires=2030-01-01T24:00:00Z", 0, {}, "expires="},
      {"Minute60", "seq=3 expires=2030-01-01T23:60:00Z", 0, {}, "expires="},
      {"LeapSecond", "seq=3 expires=2030-01-01T23:59:60Z", 0, {}, "expires="},
      {"NoZone", "seq=3 expires=2030-01-01T00:00:00", 0, {}, "expires="},
      {"OtherZone", "seq=3 expires=2030-01-01T00:00:00+01:00", 0, {}, "expires="},
      {"LowerCaseZone", "seq=3 expires=2030-01-01T00:00:00z", 0, {}, "expires="},
      {"ShortMonth", "seq=3 expires=2030-1-01T00:00:00Z", 0, {}, "expires="},
      {"DateAndTimeApart", "seq=3 expires=2030-01-01 00:00:00Z", 0, {}, "expires="},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseCommentTest, testing::ValuesIn(CommentCases()),
                         test::CaseName());

}  // namespace
}  // namespace vask
