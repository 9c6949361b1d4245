#include "support/unused_port.h"

#include <gtest/gtest.h>
#include <winsock2.h>

namespace vask::test {

int UnusedPort() {
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    ADD_FAILURE() << "cannot start Windows sockets";
    return 0;
  }
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Unbound, the socket would report port 0, and the test would not be
  // about a closed port any more.
  const bool bound = fd != INVALID_SOCKET &&
                     bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd != INVALID_SOCKET) closesocket(fd);
  WSACleanup();
  EXPECT_TRUE(bound) << "cannot take a port on 127.0.0.1";
  return bound ? ntohs(address.sin_port) : 0;
}

}  // namespace vask::test
