// Under Wine a Windows program cannot usefully start a Linux one, so the
// servers run on the Linux side: tests/servers/broker.py runs this program
// with VASK_SERVER_BROKER=127.0.0.1:<port>, and each server is one
// connection to that port. The request is one UTF-8 line, the script's name
// and its arguments separated by tabs, each Windows path marked by a leading
// "\x01" so that the broker hands the server the file's Linux name; the reply
// is the port or "error <text>". The server lives as long as the connection.
#include "support/servers.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

namespace vask::test {

namespace {

constexpr char kBrokerVariable[] = "VASK_SERVER_BROKER";
constexpr char kScriptFolder[] = "tests/servers/";
constexpr char kPathMark = '\x01';
// Generous: the broker itself gives a server 30 s to print its port.
constexpr DWORD kReplyTimeoutMs = 60000;
// The broker gives a server 5 s to end after SIGTERM before it kills it.
constexpr DWORD kStopTimeoutMs = 15000;
constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(INVALID_SOCKET);

bool IsDrivePath(const std::string& text) {
  const char drive = text.empty() ? '\0' : text[0];
  const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  return letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool StartWinsock() {
  // Started once for the whole run; the process's end cleans up.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void SetReceiveTimeout(SOCKET connection, DWORD milliseconds) {
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
             sizeof milliseconds);
}

// Connects to the broker at "host:port"; INVALID_SOCKET and `error` set on failure.
SOCKET ConnectTo(const std::string& broker, std::string& error) {
  const size_t colon = broker.rfind(':');
  if (colon == std::string::npos) {
    error = std::string(kBrokerVariable) + " is not host:port: " + broker;
    return INVALID_SOCKET;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(broker.substr(0, colon).c_str(), broker.substr(colon + 1).c_str(), &hints,
                  &found) != 0) {
    error = std::string(kBrokerVariable) + " is not host:port: " + broker;
    return INVALID_SOCKET;
  }
  SOCKET connection = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (connection != INVALID_SOCKET &&
      connect(connection, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    closesocket(connection);
    connection = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  if (connection == INVALID_SOCKET) {
    error = "cannot reach the server broker at " + broker + " (error " +
            std::to_string(WSAGetLastError()) + ")";
  }
  return connection;
}

bool SendAll(SOCKET connection, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The broker's one-line reply, without its "\n"; empty if none came.
std::string ReadLine(SOCKET connection) {
  std::string line;
  char c = '\0';
  while (recv(connection, &c, 1, 0) == 1 && c != '\n') line += c;
  return c == '\n' ? line : std::string();
}

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  // The broker knows the scripts by name and refuses anything else.
  std::string request =
      script.rfind(kScriptFolder, 0) == 0 ? script.substr(sizeof kScriptFolder - 1) : script;
  for (const std::string& argument : arguments) {
    if (argument.find_first_of("\t\r\n") != std::string::npos) {
      error_ = "an argument with a tab or a line break cannot reach the broker: " + argument;
    }
    request += '\t';
    if (IsDrivePath(argument)) request += kPathMark;
    request += argument;
  }
  request += '\n';

  const char* broker = std::getenv(kBrokerVariable);
  if (error_.empty() && (broker == nullptr || *broker == '\0')) {
    error_ = std::string(kBrokerVariable) +
             " is not set: the test servers run on the Linux side; run this program through "
             "tests/servers/broker.py";
  }
  if (error_.empty() && !StartWinsock()) error_ = "cannot start Winsock";
  SOCKET connection = INVALID_SOCKET;
  if (error_.empty()) connection = ConnectTo(broker, error_);
  if (connection != INVALID_SOCKET) {
    broker_ = static_cast<std::uintptr_t>(connection);
    SetReceiveTimeout(connection, kReplyTimeoutMs);
    std::string reply;
    if (SendAll(connection, request)) reply = ReadLine(connection);
    if (reply.rfind("error ", 0) == 0) {
      error_ = script + ": " + reply.substr(6);
    } else {
      port_ = std::atoi(reply.c_str());
      if (port_ <= 0) error_ = script + " printed no port: " + reply;
    }
  }
  if (!error_.empty()) {
    port_ = 0;
    ADD_FAILURE() << error_;
    Stop();
  }
}

ServerProcess::~ServerProcess() { Stop(); }

std::string ServerProcess::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
}

void ServerProcess::Stop() {
  if (broker_ == kNoSocket) return;
  const SOCKET connection = static_cast<SOCKET>(broker_);
  broker_ = kNoSocket;
  // Our end of the stream stops the server; the broker closes its side once
  // the server is gone, so that a test that goes on finds its port closed.
  shutdown(connection, SD_SEND);
  SetReceiveTimeout(connection, kStopTimeoutMs);
  char ignored[64];
  while (recv(connection, ignored, sizeof ignored, 0) > 0) {
  }
  closesocket(connection);
}

}  // namespace vask::test
