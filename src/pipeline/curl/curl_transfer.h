// What the HTTP and FTP clients share of libcurl: the process-wide set-up,
// one easy handle with the settings that keep a silent or dead server from
// hanging a download for ever, and the plumbing that streams a response body
// straight into the caller's Stream while counting the body bytes.
//
// Only the two clients' .cc files use it; no curl type appears here (a CURL*
// is a void* in libcurl's own header).
//
// Ownership: a transfer owns its easy handle; the target stream and the
// callbacks are borrowed for one Perform. One thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "pipeline/network.h"
#include "platform/stream.h"

namespace vask::net {

class TCurlTransfer {
 public:
  // Before the first body byte: false refuses the body and ends the transfer.
  using AcceptBody = std::function<bool()>;
  // Body bytes written so far and the declared total (0 when none), called
  // whenever the count grew, and once more at the end if the last bytes
  // were not reported yet.
  using BodyProgress = std::function<void(int64_t received, int64_t total)>;

  TCurlTransfer();
  ~TCurlTransfer();
  TCurlTransfer(const TCurlTransfer&) = delete;
  TCurlTransfer& operator=(const TCurlTransfer&) = delete;

  // The easy handle, for the client's own options; null when libcurl could
  // not be set up.
  void* handle() const { return handle_; }

  // Runs the transfer set up on handle(), writing the body into `target`
  // (discarding it when null). Returns libcurl's result code; a failed write
  // into the stream ends the transfer with an error.
  int Perform(Stream* target, const AcceptBody& accept, const BodyProgress& progress);

  // A flag another thread may set to end the transfer early (it then fails);
  // borrowed, may be null.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // The body bytes written by the last Perform.
  int64_t received() const { return received_; }

  // How a Perform that returned `code` ended (a refused body counts as
  // kRefused; the caller still checks the status of a finished one).
  TTransferEnd EndOf(int code) const;

 private:
  struct Callbacks;  // libcurl's entry points, in the .cc
  friend struct Callbacks;

  size_t WriteBody(const char* data, size_t size);
  void Report();

  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  void* handle_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  Stream* target_ = nullptr;
  const AcceptBody* accept_ = nullptr;
  const BodyProgress* progress_ = nullptr;
  bool decided_ = false;
  bool accepted_ = false;
  bool write_failed_ = false;  // the target stream refused bytes
  int64_t received_ = 0;
  int64_t reported_ = 0;
};

}  // namespace vask::net
