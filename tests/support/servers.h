// The test servers of tests/servers, started as child processes of the test:
// /usr/bin/python3 runs the script (Debian's interpreter, which has the
// modules the servers need), the server prints its port on its first stdout
// line, and the destructor stops it and waits for it.
//
// On Windows (under Wine) the servers run on the Linux side: the test program
// runs under tests/servers/broker.py, which starts a server for each
// connection to it and stops it when the connection ends (see
// support/win32/servers.cc).
//
// Ownership: a ServerProcess owns its child (on Windows, its connection to the
// broker); nothing else may wait for it.
#pragma once

#ifdef _WIN32
#include <cstdint>
#else
#include <sys/types.h>
#endif

#include <string>
#include <vector>

namespace vask::test {

class ServerProcess {
 public:
  // Starts `script` (relative to the source tree, e.g.
  // "tests/servers/http_server.py") with `arguments`. On Windows an argument
  // that is an absolute path with a drive letter is handed over as the Linux
  // name of that file. On failure ok() is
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

#ifdef _WIN32
  // The SOCKET to the broker; the server lives as long as it is open.
  std::uintptr_t broker_ = ~std::uintptr_t{0};
#else
  pid_t pid_ = -1;
  int stdout_fd_ = -1;  // kept open so that the server never writes into a closed pipe
#endif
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
