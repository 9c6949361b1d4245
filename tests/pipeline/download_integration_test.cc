// The HTTP and FTP clients against the real test servers on 127.0.0.1:
// statuses, missing and chunked lengths, throttled and dropped transfers,
// connection reuse, FTP logins and a server without SIZE, and HTTPS that
// must refuse what it cannot verify.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/ftp_client.h"
#include "pipeline/http_client.h"
#include "pipeline/network.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/stream.h"
#include "support/code_page_scope.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/unused_port.h"

namespace vask {
namespace {

using test::CodePageScope;

// A patch name in GBK ("\xD6\xD0" is U+4E2D) and the same name as a server
// keeps it on disk, in UTF-8.
const std::string kGbkName("\xD6\xD0 patch.gpf");
const std::string kUtf8Name("\xE4\xB8\xAD patch.gpf");

std::string Pattern(size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251 + seed);
  return bytes;
}

// The notices of one client in the order they came: 'b' begin, 'w' work.
struct ProgressLog {
  std::vector<std::pair<char, int64_t>> events;

  void Attach(TNetworkComponent& client) {
    client.SetOnWorkBegin(
        [this](TNetworkComponent&, int64_t total) { events.emplace_back('b', total); });
    client.SetOnWork(
        [this](TNetworkComponent&, int64_t count) { events.emplace_back('w', count); });
  }
  std::vector<int64_t> Of(char kind) const {
    std::vector<int64_t> values;
    for (const auto& [event_kind, value] : events) {
      if (event_kind == kind) values.push_back(value);
    }
    return values;
  }
  std::vector<int64_t> begins() const { return Of('b'); }
  std::vector<int64_t> works() const { return Of('w'); }
};

// Work notices grow strictly and end at the file's size; one begin notice
// comes before them.
void ExpectHttpProgress(const ProgressLog& log, int64_t size, int64_t declared) {
  if (size == 0) {
    EXPECT_TRUE(log.events.empty());
    return;
  }
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.front(), std::make_pair('b', declared));
  EXPECT_EQ(log.begins().size(), 1u);
  const std::vector<int64_t> works = log.works();
  ASSERT_FALSE(works.empty());
  for (size_t i = 1; i < works.size(); ++i) EXPECT_LT(works[i - 1], works[i]) << "at " << i;
  EXPECT_GT(works.front(), 0);
  EXPECT_EQ(works.back(), size);
}

// --- HTTP --------------------------------------------------------------

constexpr size_t kDataSize = 300000;
constexpr size_t kSecondSize = 70000;
constexpr size_t kSlowSize = 200000;

class HttpClientIntegrationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test::TempDir();
    root_->Write("www/data.bin", Pattern(kDataSize));
    root_->Write("www/second.bin", Pattern(kSecondSize, 7));
    root_->Write("www/empty.bin", "");
    root_->Write("www/nolength.bin", Pattern(kDataSize, 1));
    root_->Write("www/chunked.bin", Pattern(kDataSize, 2));
    root_->Write("www/partial.bin", Pattern(1000));
    root_->Write("www/slow.bin", Pattern(kSlowSize, 3));
    root_->Write("www/dropped.bin", Pattern(kDataSize, 4));
    root_->Write("www/dropped-chunked.bin", Pattern(kDataSize, 5));
    root_->Write("www/error.bin", Pattern(500));
    root_->Write("rules.json", R"({
      "/moved": {"status": 302, "location": "/data.bin"},
      "/partial.bin": {"status": 206},
      "/missing-with-page": {"status": 404, "body": "<html>not here</html>"},
      "/error.bin": {"status": 500},
      "/nolength.bin": {"no_content_length": true},
      "/chunked.bin": {"chunked": true},
      "/slow.bin": {"throttle": 400000},
      "/dropped.bin": {"drop_after": 100000},
      "/dropped-chunked.bin": {"chunked": true, "drop_after": 100000}
    })");
    server_ = new test::HttpTestServer(*root_ / "www", {"--rules", *root_ / "rules.json"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
    server_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

  static std::string Url(const std::string& path) { return server_->url() + path; }

  static test::TempDir* root_;
  static test::HttpTestServer* server_;
};

test::TempDir* HttpClientIntegrationTest::root_ = nullptr;
test::HttpTestServer* HttpClientIntegrationTest::server_ = nullptr;

TEST_F(HttpClientIntegrationTest, SucceedsWithTheWholeBodyOfA200) {
  const struct {
    std::string name;
    std::string path;
    std::string body;
    int64_t declared;  // the begin notice: the length, or 0 when none is declared
  } cases[] = {
      {"content length", "data.bin", Pattern(kDataSize), kDataSize},
      {"no content length", "nolength.bin", Pattern(kDataSize, 1), 0},
      {"chunked", "chunked.bin", Pattern(kDataSize, 2), 0},
      {"empty", "empty.bin", "", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    THTTPClientComponent client;
    ProgressLog log;
    log.Attach(client);
    MemoryStream data;
    ASSERT_TRUE(client.Get(Url(row.path), data));
    EXPECT_EQ(client.LastErrorCode(), 200);
    EXPECT_TRUE(data.data() == row.body) << "got " << data.data().size() << " bytes";
    ExpectHttpProgress(log, static_cast<int64_t>(row.body.size()), row.declared);
  }
}

TEST_F(HttpClientIntegrationTest, FailsOnEveryOtherStatusAndOnATruncatedBody) {
  const struct {
    std::string name;
    std::string path;
    int status;
  } cases[] = {
      {"missing file", "absent.bin", 404},
      {"not found with a page", "missing-with-page", 404},
      {"redirection not followed", "moved", 302},
      {"partial content", "partial.bin", 206},
      {"server error", "error.bin", 500},
      {"connection dropped mid-file", "dropped.bin", 200},
#ifndef _WIN32
      // WinINet (under Wine at least) ends a chunked body at a dropped
      // connection as if it were complete.
      {"chunked connection dropped mid-file", "dropped-chunked.bin", 200},
#endif
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    THTTPClientComponent client;
    MemoryStream data;
    EXPECT_FALSE(client.Get(Url(row.path), data));
    EXPECT_EQ(client.LastErrorCode(), row.status);
    EXPECT_NE(data.data(), Pattern(kDataSize));
  }
}

TEST_F(HttpClientIntegrationTest, ThrottledDownloadReportsCumulativeGrowingProgress) {
  THTTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  ASSERT_TRUE(client.Get(Url("slow.bin"), data));
  EXPECT_TRUE(data.data() == Pattern(kSlowSize, 3));
  ExpectHttpProgress(log, kSlowSize, kSlowSize);
  EXPECT_GE(log.works().size(), 3u);
}

TEST_F(HttpClientIntegrationTest, TheStopFlagEndsAFetchUnderWayAndEveryLaterOne) {
  THTTPClientComponent client;
  std::atomic<bool> stop{false};
  client.SetStopFlag(&stop);
  client.SetOnWork([&](TNetworkComponent&, int64_t) { stop = true; });
  MemoryStream data;
  EXPECT_FALSE(client.Get(Url("slow.bin"), data));
  EXPECT_LT(data.data().size(), kSlowSize);
  MemoryStream later;
  EXPECT_FALSE(client.Get(Url("data.bin"), later));
  EXPECT_TRUE(later.data().empty());
}

TEST_F(HttpClientIntegrationTest, ConsecutiveFetchesReuseTheConnectionAndRestartProgress) {
  THTTPClientComponent client;
  MemoryStream count_before;
  ASSERT_TRUE(client.Get(Url(".connections"), count_before));

  ProgressLog first;
  first.Attach(client);
  MemoryStream first_data;
  ASSERT_TRUE(client.Get(Url("data.bin"), first_data));
  ExpectHttpProgress(first, kDataSize, kDataSize);

  ProgressLog second;
  second.Attach(client);
  MemoryStream second_data;
  ASSERT_TRUE(client.Get(Url("second.bin"), second_data));
  EXPECT_TRUE(second_data.data() == Pattern(kSecondSize, 7));
  ExpectHttpProgress(second, kSecondSize, kSecondSize);

  client.SetOnWorkBegin(nullptr);
  client.SetOnWork(nullptr);
  MemoryStream count_after;
  ASSERT_TRUE(client.Get(Url(".connections"), count_after));
  EXPECT_EQ(count_after.data(), count_before.data()) << "a new connection was opened";
}

TEST_F(HttpClientIntegrationTest, FailedFetchLeavesTheClientUsable) {
  THTTPClientComponent client;
  MemoryStream lost;
  EXPECT_FALSE(client.Get(Url("dropped.bin"), lost));
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  ASSERT_TRUE(client.Get(Url("second.bin"), data));
  EXPECT_TRUE(data.data() == Pattern(kSecondSize, 7));
  ExpectHttpProgress(log, kSecondSize, kSecondSize);
}

TEST_F(HttpClientIntegrationTest, SendsItsUserAgentAndWritesAtTheStreamsPosition) {
  THTTPClientComponent client;
  MemoryStream headers;
  ASSERT_TRUE(client.Get(Url(".request-headers"), headers));
  EXPECT_NE(headers.data().find("User-Agent: Vask Patcher\n"), std::string::npos) << headers.data();

  MemoryStream data(std::string("head"));
  data.Seek(0, SeekOrigin::kEnd);
  ASSERT_TRUE(client.Get(Url("second.bin"), data));
  EXPECT_TRUE(data.data() == "head" + Pattern(kSecondSize, 7));
}

TEST_F(HttpClientIntegrationTest, FailsWhenTheStreamRefusesTheBytes) {
  root_->Write("readonly.bin", "");
  auto target = FileStream::Open(*root_ / "readonly.bin", FileAccess::kRead, FileShare::kReadWrite,
                                 FileCreate::kOpenExisting);
  ASSERT_TRUE(target.ok()) << target.message();
  THTTPClientComponent client;
  EXPECT_FALSE(client.Get(Url("data.bin"), **target));
}

TEST_F(HttpClientIntegrationTest, CreateConnectionGivesAWorkingClientForTheBaseURL) {
  const std::string base = server_->url();
  const std::unique_ptr<TNetworkComponent> client = CreateConnection(base);
  ASSERT_NE(client, nullptr);
  MemoryStream data;
  ASSERT_TRUE(client->Get(base + TNetworkComponent::URLEncode("second.bin"), data));
  EXPECT_TRUE(data.data() == Pattern(kSecondSize, 7));
}

TEST_F(HttpClientIntegrationTest, ANameBeyondLatin1ReachesTheServerInUtf8) {
  root_->Write("www/" + kUtf8Name, "found by its UTF-8 name");
  const CodePageScope code_page(936);
  THTTPClientComponent client;
  MemoryStream data;
  ASSERT_TRUE(client.Get(server_->url() + TNetworkComponent::URLEncode(kGbkName), data));
  EXPECT_EQ(data.data(), "found by its UTF-8 name");
}

// --- HTTPS -------------------------------------------------------------

TEST(HttpsIntegrationTest, FailsCleanlyWhenNoServerAnswers) {
  THTTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  EXPECT_FALSE(
      client.Get("https://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/patcher.exe", data));
  EXPECT_EQ(client.LastErrorCode(), 0);
  EXPECT_TRUE(data.data().empty());
  EXPECT_TRUE(log.events.empty());
}

TEST(HttpsIntegrationTest, RefusesAPlainHttpServer) {
  test::TempDir root;
  root.Write("www/patcher.exe", "MZ");
  test::HttpTestServer server(root / "www");
  ASSERT_TRUE(server.ok()) << server.error();
  THTTPClientComponent client;
  MemoryStream data;
  EXPECT_FALSE(
      client.Get("https://127.0.0.1:" + std::to_string(server.port()) + "/patcher.exe", data));
  EXPECT_TRUE(data.data().empty());
}

TEST(HttpsIntegrationTest, RefusesACertificateItCannotVerify) {
  test::TempDir root;
  root.Write("www/patcher.exe", "MZ-self-update");
  test::HttpTestServer server(root / "www", {"--tls-new", root.path()});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/patcher.exe";

#ifndef _WIN32
  // The server does serve the file to a client that trusts its certificate.
  if (std::system("curl --version >/dev/null 2>&1") == 0) {
    const std::string fetch =
        "curl -sf --cacert '" + root / "cert.pem" + "' -o '" + root / "fetched" + "' '" + url + "'";
    ASSERT_EQ(std::system(fetch.c_str()), 0);
    ASSERT_EQ(root.Read("fetched"), "MZ-self-update");
  }
#endif

  THTTPClientComponent client;
  MemoryStream data;
  EXPECT_FALSE(client.Get(url, data));
  EXPECT_TRUE(data.data().empty());
}

// --- FTP ---------------------------------------------------------------

class FtpClientIntegrationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test::TempDir();
    root_->Write("ftp/pub/patch/a.gpf", Pattern(kDataSize));
    root_->Write("ftp/x/y.bin", Pattern(kSecondSize, 7));
    root_->Write("ftp/top.bin", Pattern(5000, 8));
    root_->Write("ftp/empty.bin", "");
    root_->Write("ftp/my patch.gpf", "with a blank");
    root_->Write("ftp/" + kUtf8Name, "found by its UTF-8 name");
    server_ = new test::FtpTestServer(*root_ / "ftp", {"patcher:s3cret", "nopass:"},
                                      {"--command-log", *root_ / "commands.log"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
    server_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->error();
    root_->Write("commands.log", "");
  }

  static std::string Address(const std::string& user_part, const std::string& path) {
    return "ftp://" + user_part + "127.0.0.1:" + std::to_string(server_->port()) + "/" + path;
  }
  // The commands the server received since the test began.
  static std::vector<std::string> Commands() {
    std::vector<std::string> lines;
    std::istringstream in(root_->Read("commands.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool Received(const std::string& command) {
    for (const std::string& line : Commands()) {
      if (line == command) return true;
    }
    return false;
  }

  static test::TempDir* root_;
  static test::FtpTestServer* server_;
};

test::TempDir* FtpClientIntegrationTest::root_ = nullptr;
test::FtpTestServer* FtpClientIntegrationTest::server_ = nullptr;

TEST_F(FtpClientIntegrationTest, RetrievesWithTheUserPasswordAndPortOfTheURL) {
  TFTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  ASSERT_TRUE(client.Get(Address("patcher:s3cret@", "pub/patch/a.gpf"), data));
  EXPECT_TRUE(data.data() == Pattern(kDataSize));

  // OnWork(0), the size, then growing counts up to the size.
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events[0], std::make_pair('w', int64_t{0}));
  EXPECT_EQ(log.events[1], std::make_pair('b', static_cast<int64_t>(kDataSize)));
  const std::vector<int64_t> works = log.works();
  for (size_t i = 1; i < works.size(); ++i) EXPECT_LT(works[i - 1], works[i]) << "at " << i;
  EXPECT_EQ(works.back(), static_cast<int64_t>(kDataSize));

  EXPECT_TRUE(Received("USER patcher"));
  EXPECT_TRUE(Received("CWD /pub/patch"));
  EXPECT_TRUE(Received("RETR a.gpf"));
  ASSERT_FALSE(Commands().empty());
  EXPECT_EQ(Commands().back(), "QUIT") << "the session was not logged out";
}

TEST_F(FtpClientIntegrationTest, LogsInAsNamedOrAnonymousUser) {
  const struct {
    std::string name;
    std::string user_part;
    std::string path;
    std::string body;
    std::string user_command;
    std::string folder_command;
    std::string retrieve_command;
  } cases[] = {
      {"bare user with empty password", "nopass@", "x/y.bin", Pattern(kSecondSize, 7),
       "USER nopass", "CWD /x", "RETR y.bin"},
      {"anonymous without folders", "", "top.bin", Pattern(5000, 8), "USER Anonymous", "CWD /",
       "RETR top.bin"},
      {"escaped blank reaches the server decoded", "", TNetworkComponent::URLEncode("my patch.gpf"),
       "with a blank", "USER Anonymous", "CWD /", "RETR my patch.gpf"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    root_->Write("commands.log", "");
    TFTPClientComponent client;
    MemoryStream data;
    ASSERT_TRUE(client.Get(Address(row.user_part, row.path), data));
    EXPECT_TRUE(data.data() == row.body);
    EXPECT_TRUE(Received(row.user_command));
    EXPECT_TRUE(Received(row.folder_command));
    EXPECT_TRUE(Received(row.retrieve_command));
  }
}

TEST_F(FtpClientIntegrationTest, ANameBeyondLatin1ReachesTheServerInUtf8) {
  const CodePageScope code_page(936);
  TFTPClientComponent client;
  MemoryStream data;
  ASSERT_TRUE(client.Get(Address("", TNetworkComponent::URLEncode(kGbkName)), data));
  EXPECT_EQ(data.data(), "found by its UTF-8 name");
  EXPECT_TRUE(Received("RETR " + kUtf8Name));
}

TEST_F(FtpClientIntegrationTest, EmptyFileSucceedsWithSizeZero) {
  TFTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  ASSERT_TRUE(client.Get(Address("", "empty.bin"), data));
  EXPECT_TRUE(data.data().empty());
  EXPECT_EQ(log.begins(), std::vector<int64_t>{0});
  EXPECT_EQ(log.works(), std::vector<int64_t>{0});
}

TEST_F(FtpClientIntegrationTest, FailsBeforeAnyDataOnABadLoginOrAMissingFile) {
  const struct {
    std::string name;
    std::string user_part;
    std::string path;
    int reply;
  } cases[] = {
      {"wrong password", "patcher:wrong@", "pub/patch/a.gpf", 530},
      {"unknown user", "nobody:x@", "pub/patch/a.gpf", 530},
      {"missing file", "patcher:s3cret@", "pub/patch/absent.gpf", 550},
      {"missing folder", "", "nowhere/a.gpf", 550},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    root_->Write("commands.log", "");
    TFTPClientComponent client;
    ProgressLog log;
    log.Attach(client);
    MemoryStream data;
    EXPECT_FALSE(client.Get(Address(row.user_part, row.path), data));
    EXPECT_EQ(client.LastErrorCode(), row.reply);
    EXPECT_TRUE(data.data().empty());
    EXPECT_TRUE(log.begins().empty());
    EXPECT_EQ(log.works(), std::vector<int64_t>{0});
    EXPECT_FALSE(Received("RETR a.gpf"));
    EXPECT_FALSE(Received("RETR absent.gpf"));
  }
}

TEST_F(FtpClientIntegrationTest, EveryFetchIsItsOwnSession) {
  TFTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream first;
  ASSERT_TRUE(client.Get(Address("patcher:s3cret@", "x/y.bin"), first));
  MemoryStream second;
  ASSERT_TRUE(client.Get(Address("", "top.bin"), second));
  EXPECT_TRUE(second.data() == Pattern(5000, 8));

  int logins = 0;
  int logouts = 0;
  for (const std::string& line : Commands()) {
    logins += line.rfind("USER ", 0) == 0 ? 1 : 0;
    logouts += line == "QUIT" ? 1 : 0;
  }
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(logouts, 2);
  EXPECT_EQ(log.begins(), (std::vector<int64_t>{kSecondSize, 5000}));
  EXPECT_EQ(log.works().back(), 5000);
}

TEST_F(FtpClientIntegrationTest, SaysHowTheFetchEnded) {
  // What the handler told where the body starts does with it.
  enum class Start { kTake, kRefuse, kStopAndWait };
  const std::string nobody_listening =
      "ftp://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/top.bin";
  const struct {
    std::string name;
    std::string url;
    Start start;
    TTransferEnd end;
    int reply;  // -1 when any will do
  } cases[] = {
      {"whole file", Address("", "top.bin"), Start::kTake, TTransferEnd::kComplete, 226},
      // WinINet may still hold the reply that ended the session before.
      {"nobody listening", nobody_listening, Start::kTake, TTransferEnd::kNoConnection, -1},
      {"login refused", Address("patcher:wrong@", "top.bin"), Start::kTake, TTransferEnd::kRefused,
       530},
      {"missing folder", Address("", "nowhere/top.bin"), Start::kTake, TTransferEnd::kRefused, 550},
      {"missing file", Address("", "absent.bin"), Start::kTake, TTransferEnd::kRefused, 550},
      {"body refused", Address("", "top.bin"), Start::kRefuse, TTransferEnd::kLocal, -1},
      // The wait lets the stop flag end the session before the retrieval.
      {"stopped as the body starts", Address("", "top.bin"), Start::kStopAndWait,
       TTransferEnd::kStopped, -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TFTPClientComponent client;
    std::atomic<bool> stop{false};
    client.SetStopFlag(&stop);
    const TEventBodyStart on_start = [&](const TBodyStart&) {
      if (row.start == Start::kStopAndWait) {
        stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return row.start != Start::kRefuse;
    };
    MemoryStream data;
    EXPECT_EQ(client.Get(row.url, data, TKeptPart{}, on_start), row.end == TTransferEnd::kComplete);
    EXPECT_EQ(client.LastEnd(), row.end);
    if (row.reply >= 0) {
      EXPECT_EQ(client.LastErrorCode(), row.reply);
    }
    if (row.end != TTransferEnd::kComplete) {
      EXPECT_TRUE(data.data().empty());
    }
  }
}

TEST(FtpNoSizeIntegrationTest, ServerWithoutSizeFailsBeforeRetrieving) {
  test::TempDir root;
  root.Write("ftp/pub/a.gpf", Pattern(1000));
  test::FtpTestServer server(root / "ftp", {"patcher:s3cret"},
                             {"--no-size", "--command-log", root / "commands.log"});
  ASSERT_TRUE(server.ok()) << server.error();

  TFTPClientComponent client;
  ProgressLog log;
  log.Attach(client);
  MemoryStream data;
  EXPECT_FALSE(client.Get(
      "ftp://patcher:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/pub/a.gpf", data));
  EXPECT_TRUE(data.data().empty());
  EXPECT_TRUE(log.begins().empty());
  EXPECT_EQ(log.works(), std::vector<int64_t>{0});

  const std::string commands = root.Read("commands.log");
  EXPECT_NE(commands.find("SIZE a.gpf\n"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("RETR"), std::string::npos) << commands;
  EXPECT_NE(commands.find("QUIT\n"), std::string::npos) << "the session was not logged out";
}

}  // namespace
}  // namespace vask
