// The test servers as the Windows test program reaches them: started on the
// Linux side through the broker, over folders and files named by Windows
// paths, answering on 127.0.0.1, and gone when their objects are.
#include "support/servers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace vask::test {
namespace {

// Bytes that a text-mode or character-set mistake on the way would change.
std::string Pattern(size_t size) {
  // 7 is odd, so each run of 256 bytes holds every byte value once, line feed (i = 38) and
  // carriage return (i = 75) among them. The i / 256 term shifts each run by one: byte 0 is 0 and
  // byte 256 is 1, so a lost or repeated block shows too.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

// A connection to 127.0.0.1:port; INVALID_SOCKET if nobody listens. The
// servers' objects have started Winsock.
SOCKET Connect(int port) {
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(connection);
    return INVALID_SOCKET;
  }
  // A server that accepts but stays silent ends recv with an error after 30 s instead of hanging
  // the test.
  DWORD timeout_ms = 30000;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  return connection;
}

// With `until_closed` false it returns once a line end has arrived, for a connection the server
// keeps open. Otherwise it reads until the other side closes. An error or a timeout also ends it,
// with whatever has come so far.
std::string Receive(SOCKET connection, bool until_closed) {
  std::string got;
  char buffer[4096];
  int n = 0;
  while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0) {
    got.append(buffer, static_cast<size_t>(n));
    if (!until_closed && got.find("\r\n") != std::string::npos) break;
  }
  return got;
}

// The whole answer to an HTTP/1.0 GET (the server closes after it).
std::string Get(int port, const std::string& path) {
  const SOCKET connection = Connect(port);
  // No HTTP answer looks like this, so a test can compare against it to see that a port is closed.
  if (connection == INVALID_SOCKET) return "(refused)";
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  send(connection, request.data(), static_cast<int>(request.size()), 0);
  std::string answer = Receive(connection, true);
  closesocket(connection);
  return answer;
}

// What follows the blank line that ends the headers; empty if there is no such line.
std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(TestServersIntegrationTest, HttpServesAWindowsFolderWithRulesFromAWindowsPath) {
  TempDir root;
  const std::string data = Pattern(70000);
  root.Write("www/data.bin", data);
  root.Write("rules.json", R"({"/teapot": {"status": 418}})");
  HttpTestServer server(root / "www", {"--rules", root / "rules.json"});
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");

  const std::string answer = Get(server.port(), "/data.bin");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 70000 bytes of data.
  EXPECT_TRUE(Body(answer) == data) << "body of " << Body(answer).size() << " bytes";
  EXPECT_EQ(Get(server.port(), "/teapot").substr(0, 12), "HTTP/1.1 418");
}

TEST(TestServersIntegrationTest, FtpGreetsAndLogsToAWindowsPath) {
  TempDir root;
  root.Write("pub/file.bin", "x");
  FtpTestServer server(root / "pub", {"alice:secret"}, {"--command-log", root / "commands.log"});
  ASSERT_TRUE(server.ok()) << server.error();

  const SOCKET connection = Connect(server.port());
  ASSERT_NE(connection, INVALID_SOCKET);
  // The greeting has to be read first, or the next Receive would return it in place of the reply
  // to USER.
  EXPECT_EQ(Receive(connection, false).substr(0, 4), "220 ");
  const std::string user = "USER alice\r\n";
  send(connection, user.data(), static_cast<int>(user.size()), 0);
  EXPECT_EQ(Receive(connection, false).substr(0, 4), "331 ");
  closesocket(connection);
  // Nothing waits for the log here: the test relies on the command being written to it by the time
  // the reply has come.
  EXPECT_EQ(root.Read("commands.log"), "USER alice\n");
}

TEST(TestServersIntegrationTest, TwoServersAtOnceEachGoneWithItsObject) {
  TempDir root;
  root.Write("one/name.txt", "one");
  root.Write("two/name.txt", "two");
  // On the heap, so that this server can be ended while the other still runs.
  auto one = std::make_unique<HttpTestServer>(root / "one");
  HttpTestServer two(root / "two");
  ASSERT_TRUE(one->ok() && two.ok()) << one->error() << two.error();
  ASSERT_NE(one->port(), two.port());
  EXPECT_EQ(Body(Get(one->port(), "/name.txt")), "one");
  EXPECT_EQ(Body(Get(two.port(), "/name.txt")), "two");

  // Kept before the reset, since the object that knows the port is about to go.
  const int gone = one->port();
  one.reset();
  // No retry is needed: the destructor's Stop waits for the broker to close its side, which it
  // does once the server is gone.
  EXPECT_EQ(Get(gone, "/name.txt"), "(refused)");
  EXPECT_EQ(Body(Get(two.port(), "/name.txt")), "two");
}

TEST(TestServersIntegrationTest, TheBrokerStartsOnlyTheTestServers) {
  // ServerProcess cuts off the tests/servers/ prefix, so the broker is asked for broker.py and
  // then for ../../elsewhere/http_server.py. Its error reply becomes a test failure, which the
  // macro expects and catches.
  EXPECT_NONFATAL_FAILURE(ServerProcess("tests/servers/broker.py", {}), "not a test server");
  EXPECT_NONFATAL_FAILURE(ServerProcess("tests/servers/../../elsewhere/http_server.py", {}),
                          "not a test server");
}

TEST(TestServersIntegrationTest, WithoutTheBrokerTheFailureSaysHowToRun) {
  const char* set = std::getenv("VASK_SERVER_BROKER");
  // Copied before the variable changes, because the pointer from getenv may not outlive that.
  const std::string broker = set != nullptr ? set : "";
  _putenv_s("VASK_SERVER_BROKER", "");  // an empty value removes it
  EXPECT_NONFATAL_FAILURE(HttpTestServer("C:\\"),
                          "run this program through tests/servers/broker.py");
  // Put back so that tests running later in this process still find the broker.
  _putenv_s("VASK_SERVER_BROKER", broker.c_str());
}

}  // namespace
}  // namespace vask::test
