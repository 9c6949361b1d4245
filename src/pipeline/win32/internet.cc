#include "internet.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vask::net {

namespace {

// A connection attempt gives up after this long.
constexpr DWORD kConnectTimeoutMs = 30 * 1000;
// A server that sends nothing for this long is gone or stalled; the player
// must be told instead of waiting for ever.
constexpr DWORD kReceiveTimeoutMs = 60 * 1000;
// Large reads keep loopback and LAN downloads limited by the disk, not by
// the number of calls.
constexpr DWORD kReadChunkBytes = 128 * 1024;
// How often a running transfer looks at the stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

void SetTimeout(HINTERNET handle, DWORD option, DWORD milliseconds) {
  InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
}

}  // namespace

HINTERNET OpenSession(bool direct) {
  const HINTERNET session = InternetOpenA(
      "Vask Patcher", direct ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
      nullptr, 0);
  if (session == nullptr) return nullptr;
  SetTimeout(session, INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutMs);
  SetTimeout(session, INTERNET_OPTION_SEND_TIMEOUT, kReceiveTimeoutMs);
  SetTimeout(session, INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeoutMs);
  SetTimeout(session, INTERNET_OPTION_DATA_SEND_TIMEOUT, kReceiveTimeoutMs);
  SetTimeout(session, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, kReceiveTimeoutMs);
  return session;
}

TStopWatch::TStopWatch(const std::atomic<bool>* stop, HINTERNET session) {
  if (stop == nullptr || session == nullptr) return;
  watcher_ = std::thread([this, stop, session] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
      if (stop->load()) {
        fired_ = true;
        InternetCloseHandle(session);
        return;
      }
      wake_.wait_for(lock, kStopPoll);
    }
  });
}

void TStopWatch::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

TTransferEnd EndOfError(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return TTransferEnd::kNoConnection;
    case ERROR_INTERNET_TIMEOUT: return TTransferEnd::kTimedOut;
    case ERROR_INTERNET_LOGIN_FAILURE:
    case ERROR_INTERNET_EXTENDED_ERROR:  // an FTP reply that refused
      return TTransferEnd::kRefused;
    case ERROR_NOT_ENOUGH_MEMORY: return TTransferEnd::kLocal;
    default: return TTransferEnd::kBrokenOff;
  }
}

TTransferEnd ReadBody(HINTERNET file, Stream& target, const std::function<void(int64_t)>& progress,
                      int64_t& received) {
  received = 0;
  std::vector<char> chunk(kReadChunkBytes);
  for (;;) {
    // A read waits until it has all it asked for: asking for what has
    // arrived keeps progress moving on a slow line.
    DWORD available = 0;
    if (!InternetQueryDataAvailable(file, &available, 0, 0)) return EndOfError(GetLastError());
    if (available == 0) return TTransferEnd::kComplete;
    DWORD got = 0;
    if (!InternetReadFile(file, chunk.data(), std::min(available, kReadChunkBytes), &got)) {
      return EndOfError(GetLastError());
    }
    if (got == 0) return TTransferEnd::kComplete;
    if (!target.WriteAll(chunk.data(), got)) return TTransferEnd::kLocal;
    received += got;
    if (progress) progress(received);
  }
}

int LastResponseCode() {
  DWORD error = 0;
  DWORD length = 0;
  InternetGetLastResponseInfoA(&error, nullptr, &length);
  if (length == 0) return 0;
  std::string text(length + 1, '\0');
  if (!InternetGetLastResponseInfoA(&error, text.data(), &length)) return 0;
  text.resize(length);
  // A multi-line reply repeats its code on its last line; the first three
  // digits are the code either way.
  int code = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == '\r' || text[i] == '\n' || text[i] == ' ')) ++i;
  for (size_t digits = 0; digits < 3; ++digits, ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

}  // namespace vask::net
