// Download clients without a network: URL encoding and file names, the
// choice of client by scheme, FTP address parsing, and the file:// client on
// real trees (chunked progress, literal paths, missing files).
#include "pipeline/network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/file_client.h"
#include "pipeline/ftp_client.h"
#include "pipeline/http_client.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/stream.h"
#include "support/case_name.h"
#include "support/code_page_scope.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using test::CodePageScope;

// Every begin and work notice of one client.
struct ProgressLog {
  std::vector<int64_t> begins;
  std::vector<int64_t> works;

  void Attach(TNetworkComponent& client) {
    client.SetOnWorkBegin([this](TNetworkComponent&, int64_t total) { begins.push_back(total); });
    client.SetOnWork([this](TNetworkComponent&, int64_t count) { works.push_back(count); });
  }
};

// --- URLEncode ---------------------------------------------------------

struct EncodeCase {
  std::string name;
  unsigned code_page;
  std::string input;
  std::string expected;
};

class URLEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(URLEncodeTest, EncodesEveryCharacterOutsideTheSafeSet) {
  const CodePageScope code_page(GetParam().code_page);
  EXPECT_EQ(TNetworkComponent::URLEncode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLEncodeTest,
    testing::Values(EncodeCase{"Empty", 1252, "", ""},
                    EncodeCase{"SafeCharactersAndFoldersUnchanged", 1252,
                               "Data/sub-dir/file_01.GPF", "Data/sub-dir/file_01.GPF"},
                    EncodeCase{"BlankAndNumberSign", 1252, "a b#c", "a%20b%23c"},
                    EncodeCase{"TildeAndPercent", 1252, "~%", "%7E%25"},
                    EncodeCase{"QueryCharacters", 1252, "+&=?:", "%2B%26%3D%3F%3A"},
                    EncodeCase{"ControlCharacterTwoDigits", 1252, "\x01", "%01"},
                    // Latin-1 e acute is below U+0100: its value, no UTF-8.
                    EncodeCase{"LatinLetterTwoDigits", 1252, "caf\xE9", "caf%E9"},
                    EncodeCase{"LastLatin1Character", 1252, "\xFF", "%FF"},
                    // Windows-1252 0x8C is U+0152, the first code page character
                    // beyond Latin-1 in this table: two UTF-8 bytes.
                    EncodeCase{"TwoByteUtf8", 1252, "\x8C", "%C5%92"},
                    EncodeCase{"EuroSignThreeByteUtf8", 1252, "\x80", "%E2%82%AC"},
                    // GBK D6 D0 is U+4E2D.
                    EncodeCase{"ChineseThreeByteUtf8", 936, "\xD6\xD0.gpf", "%E4%B8%AD.gpf"},
                    // CP949 C7 D1 B1 DB is U+D55C U+AE00.
                    EncodeCase{"KoreanAmongSafeCharacters", 949, "data/\xC7\xD1 \xB1\xDB.gpf",
                               "data/%ED%95%9C%20%EA%B8%80.gpf"}),
    test::CaseName());

TEST(URLEncodeUtf16Test, EncodesCharactersBeyondTheBasicPlaneWhole) {
  const struct {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {u"\U0001F600", "%F0%9F%98%80"},      // a surrogate pair is one character
      {u"a\U00010000b", "a%F0%90%80%80b"},  // the first beyond U+FFFF
      {u"\U0010FFFF", "%F4%8F%BF%BF"},      // the last
      {u"\uFFFD", "%EF%BF%BD"},
      {u"\u07FF\u0800", "%DF%BF%E0%A0%80"},  // where two bytes become three
      {u"\u0100", "%C4%80"},                 // the first beyond U+00FF
      {u"\u00FF", "%FF"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(TNetworkComponent::URLEncode(row.input), row.expected);
  }
}

TEST(URLEncodeUtf16Test, HalfASurrogatePairIsTheReplacementCharacter) {
  const struct {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {std::u16string(1, char16_t{0xD83D}), "%EF%BF%BD"},                 // high alone
      {std::u16string(1, char16_t{0xDE00}), "%EF%BF%BD"},                 // low alone
      {std::u16string{0xD83D, u'x'}, "%EF%BF%BDx"},                       // high, then no low
      {std::u16string{0xDE00, 0xD83D}, "%EF%BF%BD%EF%BF%BD"},             // in the wrong order
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "%EF%BF%BD%F0%9F%98%80"},  // high, then a pair
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(TNetworkComponent::URLEncode(row.input), row.expected);
  }
}

// --- URLFileName -------------------------------------------------------

TEST(URLFileNameTest, TakesThePartAfterTheLastSlash) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"a/b/c.gpf", "c.gpf"},
      {"c.gpf", "c.gpf"},
      {"folder/", ""},
      {"", ""},
      {"ftp://host:21/pub/a.gpf", "a.gpf"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(TNetworkComponent::URLFileName(row.input), row.expected);
  }
}

// --- CreateConnection --------------------------------------------------

enum class Kind { kNone, kHTTP, kFTP, kFile };

Kind KindOf(const TNetworkComponent* client) {
  if (client == nullptr) return Kind::kNone;
  if (dynamic_cast<const THTTPClientComponent*>(client) != nullptr) return Kind::kHTTP;
  if (dynamic_cast<const TFTPClientComponent*>(client) != nullptr) return Kind::kFTP;
  if (dynamic_cast<const TFileClientComponent*>(client) != nullptr) return Kind::kFile;
  return Kind::kNone;
}

struct SchemeCase {
  std::string name;
  std::string url;
  Kind expected;
};

class CreateConnectionTest : public testing::TestWithParam<SchemeCase> {};

TEST_P(CreateConnectionTest, ChoosesTheClientByScheme) {
  EXPECT_EQ(KindOf(CreateConnection(GetParam().url).get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateConnectionTest,
    testing::Values(SchemeCase{"Http", "http://patch.example/", Kind::kHTTP},
                    SchemeCase{"HttpsGivesTheHttpClient", "https://patch.example/", Kind::kHTTP},
                    SchemeCase{"Ftp", "ftp://user:pw@patch.example:2121/", Kind::kFTP},
                    SchemeCase{"FileWithDrivePath", "file://C:/Patch/", Kind::kFile},
                    SchemeCase{"FileWithAbsolutePath", "file:///srv/patch/", Kind::kFile},
                    SchemeCase{"UpperCaseHttp", "HTTP://patch.example/", Kind::kNone},
                    SchemeCase{"MixedCaseFtp", "Ftp://patch.example/", Kind::kNone},
                    SchemeCase{"UpperCaseFile", "FILE://C:/Patch/", Kind::kNone},
                    SchemeCase{"SecureFtp", "ftps://patch.example/", Kind::kNone},
                    SchemeCase{"MissingSlash", "http:/patch.example/", Kind::kNone},
                    SchemeCase{"LeadingBlank", " http://patch.example/", Kind::kNone},
                    SchemeCase{"Empty", "", Kind::kNone}),
    test::CaseName());

TEST(CreateConnectionByModeTest, GivesTheClientOfEachMode) {
  EXPECT_EQ(KindOf(CreateConnection(nmHTTP).get()), Kind::kHTTP);
  EXPECT_EQ(KindOf(CreateConnection(nmFTP).get()), Kind::kFTP);
  EXPECT_EQ(KindOf(CreateConnection(nmFile).get()), Kind::kFile);
}

// --- FTP addresses -----------------------------------------------------

struct FtpUrlCase {
  std::string name;
  std::string url;
  TFTPAddress expected;
};

class FtpParseURLTest : public testing::TestWithParam<FtpUrlCase> {};

TEST_P(FtpParseURLTest, SplitsTheAddress) {
  const TFTPAddress got = TFTPClientComponent::ParseURL(GetParam().url);
  const TFTPAddress& want = GetParam().expected;
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Pass, want.Pass);
  EXPECT_EQ(got.Host, want.Host);
  EXPECT_EQ(got.Port, want.Port);
  EXPECT_EQ(got.Dir, want.Dir);
  EXPECT_EQ(got.FileName, want.FileName);
  EXPECT_EQ(got.HasPath, want.HasPath);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpParseURLTest,
    testing::Values(FtpUrlCase{"UserPasswordAndPort",
                               "ftp://patcher:s3cret@host:2121/pub/patch/a.gpf",
                               {"host", "patcher", "s3cret", "/pub/patch", "2121", "a.gpf", true}},
                    FtpUrlCase{"BareUserHasEmptyPassword",
                               "ftp://patcher@host/x/y.bin",
                               {"host", "patcher", "", "/x", "21", "y.bin", true}},
                    FtpUrlCase{"NoUserPartIsAnonymous",
                               "ftp://host/a.gpf",
                               {"host", "Anonymous", "", "/", "21", "a.gpf", true}},
                    FtpUrlCase{"SchemeComparedInLowerCase",
                               "FTP://host/a.gpf",
                               {"host", "Anonymous", "", "/", "21", "a.gpf", true}},
                    FtpUrlCase{"PasswordKeepsLaterColons",
                               "ftp://u:p:q@host/f",
                               {"host", "u", "p:q", "/", "21", "f", true}},
                    FtpUrlCase{"ColonInThePathIsNoPort",
                               "ftp://host/dir:1/f",
                               {"host", "Anonymous", "", "/dir:1", "21", "f", true}},
                    FtpUrlCase{"FolderWithoutFile",
                               "ftp://host:2121/dir/sub/",
                               {"host", "Anonymous", "", "/dir/sub", "2121", "", true}},
                    FtpUrlCase{"NoPath",
                               "ftp://host:2121",
                               {"host", "Anonymous", "", "/", "2121", "host:2121", false}}),
    test::CaseName());

TEST(FtpClientTest, RefusesMalformedAddresses) {
  for (const std::string url : {"ftp://127.0.0.1:1/dir/", "ftp://127.0.0.1:99999/a.gpf",
                                "ftp://127.0.0.1:21x/a.gpf", "ftp:///a.gpf", "ftp://127.0.0.1",
                                "ftp://u@evil@127.0.0.1:1/a.gpf", "ftp://127.0.0.1?x:1/a.gpf"}) {
    SCOPED_TRACE(url);
    TFTPClientComponent client;
    ProgressLog log;
    log.Attach(client);
    MemoryStream data;
    EXPECT_FALSE(client.Get(url, data));
    EXPECT_EQ(log.works, std::vector<int64_t>{0});
    EXPECT_TRUE(log.begins.empty());
  }
}

// --- file:// client ----------------------------------------------------

class FileClientTest : public testing::Test {
 protected:
  std::string Url(const std::string& relative) const { return "file://" + dir_ / relative; }

  test::TempDir dir_;
  TFileClientComponent client_;
};

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

TEST_F(FileClientTest, CopiesInChunksOf61440WithCumulativeNotices) {
  const struct {
    size_t size;
    std::vector<int64_t> works;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {61440, {61440}},
      {61441, {61440, 61441}},
      {3 * 61440 + 5, {61440, 122880, 184320, 184325}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.size);
    const std::string name = "tree/sub/" + std::to_string(row.size) + ".bin";
    dir_.Write(name, Pattern(row.size));
    TFileClientComponent client;
    ProgressLog log;
    log.Attach(client);
    MemoryStream data;
    ASSERT_TRUE(client.Get(Url(name), data));
    EXPECT_EQ(data.data(), Pattern(row.size));
    EXPECT_EQ(log.begins, std::vector<int64_t>{static_cast<int64_t>(row.size)});
    EXPECT_EQ(log.works, row.works);
  }
}

TEST_F(FileClientTest, WritesAtTheStreamsPositionWithoutHandlers) {
  dir_.Write("patch.gpf", "payload");
  MemoryStream data(std::string("head"));
  data.Seek(0, SeekOrigin::kEnd);
  ASSERT_TRUE(client_.Get(Url("patch.gpf"), data));
  EXPECT_EQ(data.data(), "headpayload");
}

TEST_F(FileClientTest, FailsWithoutTouchingTheStreamOrHandlers) {
  dir_.Write("tree/present.bin", "x");
  const struct {
    std::string name;
    std::string url;
  } cases[] = {
      {"missing file", Url("tree/absent.bin")},
      {"missing folder", Url("nowhere/present.bin")},
      {"a folder", Url("tree")},
      {"upper-case scheme", "FILE://" + dir_ / "tree/present.bin"},
      {"another scheme", "http://" + dir_ / "tree/present.bin"},
      {"empty", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ProgressLog log;
    log.Attach(client_);
    MemoryStream data;
    EXPECT_FALSE(client_.Get(row.url, data));
    EXPECT_TRUE(data.data().empty());
    EXPECT_TRUE(log.begins.empty());
    EXPECT_TRUE(log.works.empty());
  }
}

TEST_F(FileClientTest, TakesPercentEscapesLiterally) {
  dir_.Write("my patch.gpf", "blank");
  const std::string encoded = TNetworkComponent::URLEncode("my patch.gpf");
  ASSERT_EQ(encoded, "my%20patch.gpf");
  MemoryStream data;
  EXPECT_FALSE(client_.Get(Url(encoded), data));

  dir_.Write("my%20patch.gpf", "literal");
  MemoryStream literal;
  ASSERT_TRUE(client_.Get(Url(encoded), literal));
  EXPECT_EQ(literal.data(), "literal");
}

TEST_F(FileClientTest, FailsWhenTheStreamRefusesTheBytes) {
  dir_.Write("patch.gpf", Pattern(70000));
  dir_.Write("target.bin", "");
  auto target = FileStream::Open(dir_ / "target.bin", FileAccess::kRead, FileShare::kReadWrite,
                                 FileCreate::kOpenExisting);
  ASSERT_TRUE(target.ok()) << target.message();
  EXPECT_FALSE(client_.Get(Url("patch.gpf"), **target));
}

TEST_F(FileClientTest, StringFormGivesTheBytesOrClearsTheOutput) {
  const std::string bytes = Pattern(61441);
  dir_.Write("list.txt", bytes);
  std::string out = "old";
  ASSERT_TRUE(client_.Get(Url("list.txt"), out));
  EXPECT_EQ(out, bytes);

  out = "old";
  EXPECT_FALSE(client_.Get(Url("absent.txt"), out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace vask
