// What the HTTP and FTP clients share of WinINet: the session with the
// time-outs that keep a silent or dead server from hanging a download for
// ever, one owner per handle, the watcher that ends a blocking call when the
// stop flag is set, and the loop that streams a body into the caller's
// Stream.
//
// Only the two clients' .cc files use it.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pipeline/network.h"
#include "platform/stream.h"

namespace vask::net {

// The one owner of a WinINet handle; closing a handle also ends every
// handle opened from it.
class TInternetHandle {
 public:
  TInternetHandle() = default;
  explicit TInternetHandle(HINTERNET handle) : handle_(handle) {}
  ~TInternetHandle() { Close(); }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset(HINTERNET handle) {
    Close();
    handle_ = handle;
  }
  // Forgets a handle that a parent's closing has already ended.
  void Release() { handle_ = nullptr; }
  void Close() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// A session: the user agent "Vask Patcher", connection and receive
// time-outs set. `direct` bypasses the system's proxy (FTP through a web
// proxy is not FTP).
HINTERNET OpenSession(bool direct);

// Watches `stop` while it lives and closes `session` (and so every handle
// opened from it) once the flag is set: closing is the only way to end a
// synchronous WinINet call early. After it fired the caller must Release
// the handles of that session instead of closing them.
class TStopWatch {
 public:
  TStopWatch(const std::atomic<bool>* stop, HINTERNET session);
  ~TStopWatch() { Finish(); }
  TStopWatch(const TStopWatch&) = delete;
  TStopWatch& operator=(const TStopWatch&) = delete;

  // Ends the watch; afterwards Fired() no longer changes.
  void Finish();
  bool Fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread watcher_;
};

// Reads what `file` (a request or an FTP file) delivers until its end into
// `target`, calling `progress` with the bytes received so far after each
// chunk. kComplete at the end of the data, kLocal when the stream refused
// bytes, else how the read failed; `received` counts what was written.
TTransferEnd ReadBody(HINTERNET file, Stream& target, const std::function<void(int64_t)>& progress,
                      int64_t& received);

// How a WinINet call that failed with `error` (GetLastError) ended.
TTransferEnd EndOfError(DWORD error);

// The numeric code at the start of the last reply of this thread's WinINet
// exchange (an FTP reply), 0 when there is none.
int LastResponseCode();

}  // namespace vask::net
