#include "curl_transfer.h"

#include <curl/curl.h>

namespace vask::net {

namespace {

// A connection attempt gives up after this long.
constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than kLowSpeedBytes per second for
// kLowSpeedSeconds is abandoned: the server is gone or stalled, and the
// patcher must be able to tell the player instead of waiting for ever.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
// Large reads keep loopback and LAN downloads limited by the disk, not by
// the number of calls.
constexpr long kReceiveBufferBytes = 128 * 1024;

// libcurl's global state, set up once per process before the first handle.
// The function-local static makes concurrent first calls safe.
bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

struct TCurlTransfer::Callbacks {
  static size_t Write(char* data, size_t size, size_t count, void* self) {
    return static_cast<TCurlTransfer*>(self)->WriteBody(data, size * count);
  }
  static int TransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<TCurlTransfer*>(self);
    transfer->Report();
    // Non-zero makes libcurl abort; it asks about once a second even while
    // no byte arrives, so a stalled server does not hold a stop up.
    return transfer->Stopped() ? 1 : 0;
  }
};

TCurlTransfer::TCurlTransfer() {
  if (!GlobalInit()) return;
  handle_ = curl_easy_init();
  if (handle_ == nullptr) return;
  // No signals: the clients run on worker threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Callbacks::Write);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Callbacks::TransferInfo);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
}

TCurlTransfer::~TCurlTransfer() {
  // Closes every connection the handle keeps; an FTP session logs out here.
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

int TCurlTransfer::Perform(Stream* target, const AcceptBody& accept, const BodyProgress& progress) {
  if (handle_ == nullptr) return CURLE_FAILED_INIT;
  target_ = target;
  accept_ = &accept;
  progress_ = &progress;
  decided_ = false;
  accepted_ = false;
  write_failed_ = false;
  received_ = 0;
  reported_ = 0;
  const CURLcode code = curl_easy_perform(handle_);
  // The last bytes may have arrived after libcurl's last progress call.
  Report();
  target_ = nullptr;
  accept_ = nullptr;
  progress_ = nullptr;
  return code;
}

size_t TCurlTransfer::WriteBody(const char* data, size_t size) {
  if (!decided_) {
    decided_ = true;
    accepted_ = !*accept_ || (*accept_)();
  }
  // Returning less than `size` makes libcurl end the transfer with an error.
  if (!accepted_ || Stopped()) return 0;
  if (target_ != nullptr && !target_->WriteAll(data, size)) {
    write_failed_ = true;
    return 0;
  }
  received_ += static_cast<int64_t>(size);
  return size;
}

TTransferEnd TCurlTransfer::EndOf(int code) const {
  switch (code) {
    case CURLE_OK: return TTransferEnd::kComplete;
    case CURLE_ABORTED_BY_CALLBACK: return TTransferEnd::kStopped;
    case CURLE_WRITE_ERROR:
      if (Stopped()) return TTransferEnd::kStopped;
      if (write_failed_) return TTransferEnd::kLocal;
      return TTransferEnd::kRefused;  // a body that was not the file
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return TTransferEnd::kNoConnection;
    case CURLE_OPERATION_TIMEDOUT: return TTransferEnd::kTimedOut;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE: return TTransferEnd::kRefused;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY: return TTransferEnd::kLocal;
    default: return TTransferEnd::kBrokenOff;
  }
}

void TCurlTransfer::Report() {
  if (!accepted_ || received_ <= reported_) return;
  reported_ = received_;
  if (!*progress_) return;
  curl_off_t length = -1;
  curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  (*progress_)(received_, length > 0 ? length : 0);
}

}  // namespace vask::net
