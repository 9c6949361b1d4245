/*
 * Writes minisign secret key files, encrypted and not, reads them back, and checks that damaged or
 * foreign ones are refused for the right reason. Reading takes two steps: parsing gives a sealed
 * key, and opening it with a passphrase gives the usable one. Most refusals are made by decoding a
 * good file to bytes, changing a few at a known offset and encoding it again, so the offsets below
 * must match the file's layout. Low scrypt limits keep the many encryptions quick.
 */
#include "release/secret_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "release/crypto.h"
#include "release/minisign.h"
#include "release/signing.h"
#include "support/case_name.h"

namespace vask {
namespace {

// Small enough to open in a moment: N = 2^10, r = 8, p = 1 (1 MiB).
constexpr TScryptLimits kQuick{32768, 1 << 21};
// The WrongPassphrase row uses this text with one letter added, so the two must stay different.
constexpr const char* kPassphrase = "correct horse battery staple";
// Where the parts of the decoded key file start.
constexpr size_t kKdfAt = 2;
// Three two-byte algorithm names and a 32-byte salt come first: 6 + 32 = 38. The operations limit
// takes 8 bytes here and the memory limit the next 8, up to 54.
constexpr size_t kOpsAt = 38;
// The key id starts at 54 and the seed at 62, so the public key starts at 94 and the byte before
// it is the seed's last.
constexpr size_t kPublicAt = 54 + 8 + 32;
// After the 32 bytes of public key, at 126. The checksum's own 32 bytes end the file at 158.
constexpr size_t kChecksumAt = 54 + 8 + 64;

std::string Fixture(const std::string& name) {
  Result<std::string> bytes = ReadWholeFile(std::string(VASK_TEST_DATA_DIR) + "/release/" + name);
  EXPECT_TRUE(bytes.ok()) << bytes.message();
  return bytes.ok() ? *bytes : std::string();
}

// A key file's decoded second line, and the file again from such bytes.
std::string BytesOf(const std::string& file) {
  // The comment line is skipped unread. A line that does not decode gives an empty string.
  const size_t start = file.find('\n') + 1;
  return release::DecodeBase64(file.substr(start, file.find('\n', start) - start)).value_or("");
}
// The reverse of BytesOf, under a comment line of its own, so a changed key still has the shape of
// a key file and fails only for the change.
std::string FileOf(const std::string& bytes) {
  return "untrusted comment: test key\n" + release::EncodeBase64(bytes) + "\n";
}

// Spells a scrypt limit as the key file stores it, lowest byte first: 65536 becomes 00 00 01 00
// and four more zero bytes.
std::string LittleEndian64(uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

TMinisignSecretKey NewKey() {
  Result<TMinisignSecretKey> key = GenerateMinisignKey();
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? *key : TMinisignSecretKey{};
}

// No passphrase at all means an unencrypted file. That differs from an empty passphrase, which is
// an error.
std::string Written(const TMinisignSecretKey& key, std::optional<std::string_view> passphrase) {
  Result<std::string> file = MinisignSecretKeyFile(key, passphrase, kQuick);
  EXPECT_TRUE(file.ok()) << file.message();
  return file.ok() ? *file : std::string();
}

// The key from `file`, or why not: the reading's or the opening's reason.
Result<TMinisignSecretKey> Read(const std::string& file, std::string_view passphrase) {
  // Parsing can fail on the file's shape before the passphrase matters; opening fails on the
  // passphrase, the limits or the key itself. Either message is passed on, so a row can expect a
  // reason from both steps.
  const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(file);
  if (!sealed) return sealed.status();
  return OpenMinisignSecretKey(*sealed, passphrase);
}

void ExpectSameKey(const TMinisignSecretKey& a, const TMinisignSecretKey& b) {
  EXPECT_EQ(a.KeyId, b.KeyId);
  EXPECT_EQ(a.Seed, b.Seed);
  EXPECT_EQ(a.PublicKey, b.PublicKey);
}

// Covers both kinds of file in one loop, with the missing passphrase standing for the unencrypted
// one.
TEST(SecretKeyTest, ReadsWhatItWritesEncryptedOrNot) {
  const TMinisignSecretKey key = NewKey();
  for (const std::optional<std::string_view> passphrase :
       {std::optional<std::string_view>(kPassphrase), std::optional<std::string_view>()}) {
    SCOPED_TRACE(passphrase ? "encrypted" : "unencrypted");
    const std::string file = Written(key, passphrase);
    const Result<TSealedSecretKey> sealed = ParseMinisignSecretKeyFile(file);
    ASSERT_TRUE(sealed.ok()) << sealed.message();
    EXPECT_EQ(sealed->Encrypted, passphrase.has_value());
    // The passphrase is given for the unencrypted file too, which must open all the same.
    const Result<TMinisignSecretKey> opened = OpenMinisignSecretKey(*sealed, kPassphrase);
    ASSERT_TRUE(opened.ok()) << opened.message();
    ExpectSameKey(*opened, key);
    // The sealed bytes hide the seed only when encrypted.
    const std::string bytes = BytesOf(file);
    // Looks for the 32 seed bytes anywhere in the decoded file. They must be there in the plain
    // file, which also proves that the search would find them in the encrypted one.
    const bool seed_shows =
        bytes.find(std::string(key.Seed.begin(), key.Seed.end())) != std::string::npos;
    EXPECT_EQ(seed_shows, !passphrase);
  }
}

// Key, passphrase and limits are the same in both calls, so only a fresh salt can make the two
// files differ. Reusing a salt would give the same key stream again.
TEST(SecretKeyTest, EachEncryptedFileHasItsOwnSalt) {
  const TMinisignSecretKey key = NewKey();
  EXPECT_NE(Written(key, kPassphrase), Written(key, kPassphrase));
}

// The public key comes from a separate fixture, so this checks the secret file's contents against
// something this code did not derive from it.
TEST(SecretKeyTest, ReadsMinisignsUnencryptedKey) {
  const Result<TMinisignSecretKey> key = Read(Fixture("unencrypted.key"), "");
  ASSERT_TRUE(key.ok()) << key.message();
  const Result<TMinisignKey> pub = ParseMinisignKey(Fixture("unencrypted.pub"));
  ASSERT_TRUE(pub.ok()) << pub.message();
  EXPECT_EQ(key->KeyId, pub->KeyId);
  EXPECT_EQ(key->PublicKey, pub->PublicKey);
}

// Refused outright, since a file sealed with nothing would look encrypted while anyone could open
// it.
TEST(SecretKeyTest, AnEmptyPassphraseIsNoEncryption) {
  const Result<std::string> file = MinisignSecretKeyFile(NewKey(), "", kQuick);
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.message().find("empty passphrase"), std::string::npos) << file.message();
}

// The whole file text and the passphrase tried on it; the reason is matched as a part of the
// message from either step of Read.
struct BadKeyCase {
  std::string name;
  std::string file;
  std::string passphrase;
  std::string reason;  // part of the message
};

// Each row should break one thing and leave the rest valid, so that the expected check is the one
// that speaks. The two scrypt rows differ in their memory limit: 2^40 bytes is past 2048 MiB,
// while 2^30 is within it and leaves the operations limit of 2^40 to be refused.
std::vector<BadKeyCase> BadKeyCases() {
  const TMinisignSecretKey key = NewKey();
  const std::string plain = BytesOf(Written(key, std::nullopt));
  const std::string sealed = BytesOf(Written(key, kPassphrase));
  // Overwrites as many bytes as it is given, so the file keeps its 158 bytes and does not fail on
  // its size.
  const auto changed = [](std::string bytes, size_t at, std::string_view with) {
    bytes.replace(at, with.size(), with);
    return FileOf(bytes);
  };
  // Turns over the lowest bit of one byte, which always changes it, whatever the random key held
  // there.
  const auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return FileOf(bytes);
  };
  TMinisignSecretKey mismatched = key;
  // Written computes a fitting checksum for this pair, so only the comparison of the public key
  // with the seed can catch it.
  mismatched.PublicKey = NewKey().PublicKey;
  std::string no_checksum = plain;
  // An all-zero checksum is how a file without one looks. It lets the damaged public keys get past
  // the checksum to the later comparison.
  no_checksum.replace(kChecksumAt, 32, std::string(32, '\0'));
  // 158 bytes make 212 base64 digits. The NotBase64 row swaps 4 of them in place, 200 + 4 + 8, so
  // the length stays right and only the digits are wrong.
  const std::string line = release::EncodeBase64(plain);
  // One message for both causes: the checksum is encrypted with the key, so a mismatch cannot tell
  // a wrong passphrase from damage.
  const std::string damaged = "wrong passphrase, or the key file is damaged";
  return {
      {"Empty", "", "", "no \"untrusted comment:\" line"},
      {"NoCommentLine", line + "\n", "", "no \"untrusted comment:\" line"},
      {"ALineOnly", "untrusted comment: x", "", "one line only"},
      {"ThreeLines", FileOf(plain) + "untrusted comment: x\n", "", "more than two lines"},
      {"NotBase64", "untrusted comment: x\n" + line.substr(0, 200) + "!!!!" + line.substr(204), "",
       "not a line of base64"},
      {"Shorter", FileOf(plain.substr(0, plain.size() - 3)), "",
       "holds 155 bytes, not the 158 of a minisign secret key"},
      {"Longer", FileOf(plain + "abc"), "", "holds 161 bytes, not the 158"},
      {"APublicKeyFile", Fixture("unencrypted.pub"), "", "holds 42 bytes"},
      {"FarTooLong", "untrusted comment: " + std::string(9000, 'x') + "\n" + line, "",
       "far too long"},
      {"OtherSignatureAlgorithm", changed(plain, 0, "ED"), "", "not an Ed25519 key"},
      {"OtherEncryption", changed(plain, kKdfAt, "Ar"), "", "neither with scrypt"},
      {"OtherChecksum", changed(plain, 4, "S2"), "", "checksum is not BLAKE2b"},
      {"ScryptMemoryPastTwoGiB",
       changed(sealed, kOpsAt,
               LittleEndian64(uint64_t{1} << 40) + LittleEndian64(uint64_t{1} << 40)),
       kPassphrase, "more than 2048 MiB"},
      {"ScryptWorkPastReason",
       changed(sealed, kOpsAt,
               LittleEndian64(uint64_t{1} << 40) + LittleEndian64(uint64_t{1} << 30)),
       kPassphrase, "times minisign's usual work"},
      {"WrongPassphrase", FileOf(sealed), "correct horse battery stapler", damaged},
      {"NoPassphrase", FileOf(sealed), "", damaged},
      {"EncryptedSeedDamaged", flipped(sealed, kPublicAt - 1), kPassphrase, damaged},
      {"EncryptedChecksumDamaged", flipped(sealed, kChecksumAt + 31), kPassphrase, damaged},
      // The same limits as written, read as other ones: another stream.
      {"EncryptedLimitsChanged", changed(sealed, kOpsAt, LittleEndian64(65536)), kPassphrase,
       damaged},
      {"SeedDamaged", flipped(plain, kPublicAt - 1), "", "its checksum does not match"},
      {"ChecksumDamaged", flipped(plain, kChecksumAt), "", "its checksum does not match"},
      // minisign's own unencrypted keys have no checksum; the public half
      // still has to be the seed's.
      {"PublicKeyDamagedWithoutChecksum", flipped(no_checksum, kPublicAt), "",
       "its public key is not the secret key's"},
      // One that libgcrypt would abort the process over.
      {"PublicKeyAllZero", changed(no_checksum, kPublicAt, std::string(32, '\0')), "",
       "its public key is not the secret key's"},
      {"PublicKeyOfAnotherSeed", Written(mismatched, std::nullopt), "",
       "its public key is not the secret key's"},
  };
}

class SecretKeyFileTest : public testing::TestWithParam<BadKeyCase> {};

TEST_P(SecretKeyFileTest, IsRefusedWithItsReason) {
  const Result<TMinisignSecretKey> key = Read(GetParam().file, GetParam().passphrase);
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.message().find(GetParam().reason), std::string::npos) << key.message();
}

// The table is built during registration, which generates keys and runs scrypt before any test
// starts.
INSTANTIATE_TEST_SUITE_P(Cases, SecretKeyFileTest, testing::ValuesIn(BadKeyCases()),
                         test::CaseName());

// The file must read the same without its last line end and with CRLF on both lines.
TEST(SecretKeyTest, TakesTheLineEndsOfEitherSystem) {
  const TMinisignSecretKey key = NewKey();
  std::string file = Written(key, std::nullopt);
  const std::string bare = file.substr(0, file.size() - 1);
  std::string crlf = file;
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  // After the first replacement the last character is still the final line feed, so this one turns
  // that into CRLF as well.
  crlf.replace(crlf.size() - 1, 1, "\r\n");
  for (const std::string& spelling : {bare, crlf}) {
    const Result<TMinisignSecretKey> read = Read(spelling, "");
    ASSERT_TRUE(read.ok()) << read.message();
    ExpectSameKey(*read, key);
  }
}

// What the opened key signs checks under its public key: the seed and the
// public key came back as the pair they were.
TEST(SecretKeyTest, TheOpenedKeySigns) {
  const TMinisignSecretKey key = NewKey();
  const Result<TMinisignSecretKey> opened = Read(Written(key, kPassphrase), kPassphrase);
  ASSERT_TRUE(opened.ok()) << opened.message();
  const Result<std::string> signature = SignMinisign("release\n", *opened, "seq=1");
  ASSERT_TRUE(signature.ok()) << signature.message();
  // Verified under the original key's public half, not the opened key's, so a pair that was
  // consistent but different would fail.
  EXPECT_TRUE(VerifyMinisign("release\n", *signature, {key.Public()}).ok());
}

}  // namespace
}  // namespace vask
