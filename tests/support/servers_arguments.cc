// The servers' command lines, the same on every system.
#include "support/servers.h"

namespace vask::test {

// The base constructor starts the script, so the whole argument list must exist before it runs;
// the lambda builds it in place.
HttpTestServer::HttpTestServer(const std::string& root, const std::vector<std::string>& options)
    : ServerProcess("tests/servers/http_server.py", [&] {
        std::vector<std::string> arguments = {root};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
      }()) {}

FtpTestServer::FtpTestServer(const std::string& root, const std::vector<std::string>& users,
                             const std::vector<std::string>& options)
    : ServerProcess("tests/servers/ftp_server.py", [&] {
        std::vector<std::string> arguments = {root};
        // Each user becomes a switch and its value: root "r" with users "a:b" and "c:d" gives r,
        // --user, a:b, --user, c:d, then the options.
        for (const std::string& user : users) {
          arguments.push_back("--user");
          arguments.push_back(user);
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
      }()) {}

}  // namespace vask::test
