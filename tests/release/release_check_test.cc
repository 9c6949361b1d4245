// Signing as vaskpack does, then the whole decision on a release: signature,
// key, trusted comment, number and age, the first failing check named.
#include "release/release_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "release/signing.h"
#include "support/case_name.h"

namespace vask {
namespace {

using std::chrono::hours;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The order is year, month, day, so this is noon UTC on 2 January 2027. A fixed clock keeps the
// expiry rows below valid whatever the day of the run.
const sys_seconds kNow = sys_days(std::chrono::year(2027) / 1 / 2) + hours(12);

// Each call generates a new pair, so a test that needs the same signer twice must keep the result.
TMinisignSecretKey NewKey() {
  Result<TMinisignSecretKey> key = GenerateMinisignKey();
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? *key : TMinisignSecretKey{};
}

// Signing failures are reported here and yield an empty string, which a later check would then
// refuse as a malformed signature.
std::string Signed(std::string_view file, const TMinisignSecretKey& key, std::string_view comment,
                   TMinisignAlgorithm algorithm = TMinisignAlgorithm::kHashed) {
  Result<std::string> signature = SignMinisign(file, key, comment, algorithm);
  EXPECT_TRUE(signature.ok()) << signature.message();
  return signature.ok() ? *signature : std::string();
}

// Takes generated keys through both text forms and back, then signs with each algorithm and
// verifies, so the writing and the reading side must agree on the format.
TEST(SigningTest, KeysAndSignaturesReadBackAndHold) {
  const TMinisignSecretKey key = NewKey();
  const TMinisignSecretKey other = NewKey();
  EXPECT_NE(key.KeyId, other.KeyId);
  EXPECT_NE(key.PublicKey, other.PublicKey);

  for (const std::string& text :
       {MinisignKeyLine(key.Public()), MinisignPublicKeyFile(key.Public())}) {
    const Result<TMinisignKey> read = ParseMinisignKey(text);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read->KeyId, key.KeyId);
    EXPECT_EQ(read->PublicKey, key.PublicKey);
  }
  // Key lines start with the bytes "Ed", 0x45 0x64, whose first twelve bits are the base64 digits
  // "R" and "W".
  EXPECT_EQ(MinisignKeyLine(key.Public()).substr(0, 2), "RW");

  const std::string file = "0123456789abcdef  0001.gpf\n";
  for (const TMinisignAlgorithm algorithm :
       {TMinisignAlgorithm::kHashed, TMinisignAlgorithm::kLegacy}) {
    const std::string signature =
        Signed(file, key, "seq=1 expires=2030-01-01T00:00:00Z", algorithm);
    const Result<TMinisignSignature> read = ParseMinisignSignature(signature);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read->Algorithm, algorithm);
    EXPECT_TRUE(VerifyMinisign(file, signature, {key.Public()}).ok());
    // The signer's key is found by its id, so the extra blank is caught at the file's signature
    // and not earlier.
    EXPECT_EQ(VerifyMinisign(file + " ", signature, {key.Public()}).Step,
              TSignatureStep::kFileSignature);
    // The other key has a different id, so the check stops at the lookup, before any signature is
    // tried.
    EXPECT_EQ(VerifyMinisign(file, signature, {other.Public()}).Step, TSignatureStep::kUnknownKey);
  }
  // The format is made of lines, so a line break inside the trusted comment would add one; signing
  // must refuse it. The next check asks the same of a carriage return in the untrusted comment.
  EXPECT_FALSE(SignMinisign(file, key, "seq=1\nexpires=x").ok());
  EXPECT_FALSE(SignMinisign(file, key, "seq=1", TMinisignAlgorithm::kHashed, "two\rlines").ok());
}

// One release and the client's state when it arrives. highest_accepted is the largest number taken
// so far: an equal number passes, a lower one is a rollback. The three flags say what is wrong
// with the release besides its comment.
struct ReleaseCase {
  std::string name;
  std::string comment;
  uint64_t highest_accepted;
  bool other_key;        // signed by a key the client does not have
  bool altered;          // the file changed after signing
  bool altered_comment;  // the trusted comment changed after signing
  TReleaseFault expected;
};

// gtest finds this through the row's namespace, so it has to stay beside ReleaseCase. Without it a
// failing row would be printed as raw bytes.
void PrintTo(const ReleaseCase& row, std::ostream* out) { *out << row.name; }

class ReleaseCheckTest : public testing::TestWithParam<ReleaseCase> {};

// Signs the row's comment first and only then applies the changes, so the altered rows carry a
// signature that was valid for something else.
TEST_P(ReleaseCheckTest, DecidesAsExpected) {
  // Static, so the rows run in one process share a single pair of keys. Nothing in the body
  // changes them, which keeps the rows independent of their order.
  static const TMinisignSecretKey key = NewKey();
  static const TMinisignSecretKey other = NewKey();
  const ReleaseCase& row = GetParam();
  std::string file = "0123456789abcdef  0001.gpf\n";
  std::string signature = Signed(file, row.other_key ? other : key, row.comment);
  if (row.altered) file += "feed  0002.gpf\n";
  if (row.altered_comment) {
    const size_t at = signature.find("seq=");
    ASSERT_NE(at, std::string::npos);
    // Replaces "seq=" and one digit, so it fits only rows with a single-digit number; the line
    // keeps its length and shape, and only the signature over the comment can tell.
    signature.replace(at, 5, "seq=9");
  }
  const TReleaseVerdict verdict =
      CheckRelease(file, signature, {key.Public()}, kNow, row.highest_accepted);
  EXPECT_EQ(verdict.Fault, row.expected) << verdict.Reason;
  EXPECT_EQ(verdict.Reason.empty(), verdict.ok());
}

// The rows around kNow fix the boundary: a release expiring at 12:00:00 is already expired at
// 12:00:00, so it holds only while now is earlier than its expiry. In AlteredComment the signed
// number 1 reads as 9, above the 5 accepted before; the expected fault shows that the signature is
// judged before the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseCheckTest,
    testing::Values(ReleaseCase{"Fresh", "seq=5 expires=2027-02-01T00:00:00Z", 0, false, false,
                                false, TReleaseFault::kNone},
                    ReleaseCase{"SameNumberAgain", "seq=5 expires=2027-02-01T00:00:00Z", 5, false,
                                false, false, TReleaseFault::kNone},
                    ReleaseCase{"WithNotes", "built-by=ci seq=6 expires=2027-02-01T00:00:00Z note",
                                5, false, false, false, TReleaseFault::kNone},
                    ReleaseCase{"Rollback", "seq=4 expires=2027-02-01T00:00:00Z", 5, false, false,
                                false, TReleaseFault::kRollback},
                    ReleaseCase{"Expired", "seq=5 expires=2027-01-02T11:59:59Z", 0, false, false,
                                false, TReleaseFault::kExpired},
                    ReleaseCase{"ExpiresThisSecond", "seq=5 expires=2027-01-02T12:00:00Z", 0, false,
                                false, false, TReleaseFault::kExpired},
                    ReleaseCase{"NoSeq", "expires=2027-02-01T00:00:00Z", 0, false, false, false,
                                TReleaseFault::kMalformedComment},
                    ReleaseCase{"NoExpiry", "seq=5", 0, false, false, false,
                                TReleaseFault::kMalformedComment},
                    ReleaseCase{"ExpiryNotUtc", "seq=5 expires=2027-02-01T00:00:00+01:00", 0, false,
                                false, false, TReleaseFault::kMalformedComment},
                    ReleaseCase{"OtherKey", "seq=5 expires=2027-02-01T00:00:00Z", 0, true, false,
                                false, TReleaseFault::kUnknownKey},
                    ReleaseCase{"AlteredFile", "seq=5 expires=2027-02-01T00:00:00Z", 0, false, true,
                                false, TReleaseFault::kBadSignature},
                    // A newer number written over a signed older one does not pass for it.
                    ReleaseCase{"AlteredComment", "seq=1 expires=2027-02-01T00:00:00Z", 5, false,
                                false, true, TReleaseFault::kBadSignature}),
    test::CaseName());

TEST(ReleaseCheckTest, RefusesWhatIsNoSignatureFile) {
  const TMinisignSecretKey key = NewKey();
  // Nothing, a cut-off file and a web server's error page must all be named as malformed, although
  // a valid key is at hand.
  for (const std::string_view text : {"", "untrusted comment: x\n", "<html>404</html>"}) {
    EXPECT_EQ(CheckRelease("file", text, {key.Public()}, kNow, 0).Fault,
              TReleaseFault::kMalformedSignature)
        << text;
  }
  // Without a key nothing holds.
  EXPECT_EQ(
      CheckRelease("file", Signed("file", key, "seq=1 expires=2030-01-01T00:00:00Z"), {}, kNow, 0)
          .Fault,
      TReleaseFault::kUnknownKey);
}

// FormatUtc has to produce exactly the spelling that ParseReleaseComment accepts, as a release's
// expiry is written by one and read by the other.
TEST(ReleaseCheckTest, FormatsTimesAsExpiresTakesThem) {
  EXPECT_EQ(FormatUtc(kNow), "2027-01-02T12:00:00Z");
  // Second 59 is the last one the parser takes, and it shows that seconds survive the trip: the
  // text is 2027-01-02T12:00:59Z.
  const Result<TReleaseComment> comment =
      ParseReleaseComment("seq=1 expires=" + FormatUtc(kNow + std::chrono::seconds(59)));
  ASSERT_TRUE(comment.ok());
  EXPECT_EQ(comment->Expires, kNow + std::chrono::seconds(59));
}

}  // namespace
}  // namespace vask
