#include "pipeline/http_client.h"

#include <curl/curl.h>

#include "curl_transfer.h"

namespace vask {

namespace net {
// One easy handle for every fetch, so that libcurl keeps the connection.
class THttpSession : public TCurlTransfer {};
}  // namespace net

THTTPClientComponent::THTTPClientComponent() : HTTP(std::make_unique<net::THttpSession>()) {
  CURL* handle = HTTP->handle();
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Vask Patcher");
  // Only the web schemes: a URL meant for another client must not be
  // fetched through this one by libcurl's other protocols.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The patcher runs what it downloads: a server must prove who it is.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

THTTPClientComponent::~THTTPClientComponent() = default;

bool THTTPClientComponent::Get(const std::string& URL, Stream& AData) {
  TotalSize = 0;
  CurrentBytes = 0;
  fLastErrorCode = 0;
  CURL* handle = HTTP->handle();
  if (handle == nullptr) return End(TTransferEnd::kLocal);
  if (curl_easy_setopt(handle, CURLOPT_URL, URL.c_str()) != CURLE_OK) {
    return End(TTransferEnd::kRefused);
  }

  // Only a 200 body is the file: any other answer (an error page, a part of
  // the file, a redirection notice) ends the transfer before it reaches
  // the caller's stream.
  const net::TCurlTransfer::AcceptBody accept = [handle] {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  };
  bool begun = false;
  const net::TCurlTransfer::BodyProgress progress = [&](int64_t received, int64_t total) {
    if (!begun) {
      begun = true;
      TotalSize = total;
      WorkBegin(TotalSize);
    }
    CurrentBytes = received;
    Work(CurrentBytes);
  };
  HTTP->SetStopFlag(fStop);
  const int code = HTTP->Perform(&AData, accept, progress);

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  fLastErrorCode = static_cast<int>(status);
  if (code == CURLE_OK && status != 200) return End(TTransferEnd::kRefused);
  return End(HTTP->EndOf(code));
}

bool THTTPClientComponent::Get(const std::string&, std::string&) { return false; }

}  // namespace vask
