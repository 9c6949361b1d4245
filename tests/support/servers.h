// The test servers of tests/servers, started as child processes of the test:
// /usr/bin/python3 runs the script (Debian's interpreter, which has the
// modules the servers need), the server prints its port on its first stdout
// line, and the destructor stops it and waits for it.
//
// Ownership: a ServerProcess owns its child; nothing else may wait for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vask::test {

class ServerProcess {
 public:
  // Starts `script` (relative to the source tree, e.g.
  // "tests/servers/http_server.py") with `arguments`. On failure ok() is
  // false, error() says why, and a gtest failure has been recorded.
  ServerProcess(const std::string& script, const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>/"
  std::string url(const std::string& scheme) const;

 private:
  void Stop();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;  // kept open so that the server never writes into a closed pipe
  int port_ = 0;
  std::string error_;
};

// tests/servers/http_server.py serving `root`. Options are the script's own
// switches, e.g. {"--rules", path} or {"--throttle", "50000"}.
class HttpTestServer : public ServerProcess {
 public:
  explicit HttpTestServer(const std::string& root, const std::vector<std::string>& options = {});
  // "http://127.0.0.1:<port>/"
  std::string url() const { return ServerProcess::url("http"); }
};

// tests/servers/ftp_server.py serving `root` read-only; `users` holds
// "name:password" entries; anonymous logins are accepted unless the options
// say "--no-anonymous".
class FtpTestServer : public ServerProcess {
 public:
  FtpTestServer(const std::string& root, const std::vector<std::string>& users,
                const std::vector<std::string>& options = {});
  // "ftp://127.0.0.1:<port>/"
  std::string url() const { return ServerProcess::url("ftp"); }
};

}  // namespace vask::test
