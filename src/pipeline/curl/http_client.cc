#include "pipeline/http_client.h"

#include <curl/curl.h>

#include "curl_transfer.h"

namespace vask {

namespace net {
// One easy handle for every fetch, so that libcurl keeps the connection.
class THttpSession : public TCurlTransfer {};
}  // namespace net

namespace {

// A request header list, freed with the list's owner.
class THeaderList {
 public:
  explicit THeaderList(const std::string& line)
      : list_(line.empty() ? nullptr : curl_slist_append(nullptr, line.c_str())) {}
  ~THeaderList() { curl_slist_free_all(list_); }
  THeaderList(const THeaderList&) = delete;
  THeaderList& operator=(const THeaderList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_;
};

// The value of the last response's header `name`, empty without one.
std::string Header(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// The response's name for the version of the file: a strong ETag, else the
// Last-Modified date, else nothing.
std::string Validator(CURL* handle) {
  std::string tag = Header(handle, "ETag");
  if (!tag.empty() && tag.rfind("W/", 0) != 0) return tag;
  return Header(handle, "Last-Modified");
}

}  // namespace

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

bool THTTPClientComponent::Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
                               const TEventBodyStart& OnStart) {
  TotalSize = 0;
  CurrentBytes = 0;
  fLastErrorCode = 0;
  CURL* handle = HTTP->handle();
  if (handle == nullptr) return End(TTransferEnd::kLocal);
  if (curl_easy_setopt(handle, CURLOPT_URL, URL.c_str()) != CURLE_OK) {
    return End(TTransferEnd::kRefused);
  }
  // The rest after a kept part, only if the server still has its version:
  // a server whose file changed answers If-Range with the whole new file.
  const bool resuming = Resumable(Kept);
  const std::string range = resuming ? std::to_string(Kept.Size) + "-" : std::string();
  const THeaderList headers(resuming ? "If-Range: " + Kept.Validator : std::string());
  curl_easy_setopt(handle, CURLOPT_RANGE, resuming ? range.c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  // Only a 200 body (the file) or a 206 body that continues the kept part
  // exactly is taken: any other answer (an error page, another part, a
  // redirection notice) ends the transfer before it reaches the stream.
  TBodyStart start;
  bool started = false;
  bool changed = false;
  const auto begin = [&]() -> bool {
    started = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    start.Validator = Validator(handle);
    if (status == 200) {
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      start.Total = length;
    } else if (status == 206 && resuming) {
      start.Total = Continues(Kept, Header(handle, "Content-Range"), start.Validator);
      changed = start.Total < 0;
      if (changed) return false;
      start.From = Kept.Size;
    } else {
      return false;
    }
    return BodyStarts(OnStart, start);
  };
  const net::TCurlTransfer::AcceptBody accept = begin;
  bool begun = false;
  const net::TCurlTransfer::BodyProgress progress = [&](int64_t received, int64_t total) {
    if (!begun) {
      begun = true;
      TotalSize = start.From > 0 ? start.Total : total;
      WorkBegin(TotalSize);
    }
    CurrentBytes = start.From + received;
    Work(CurrentBytes);
  };
  HTTP->SetStopFlag(fStop);
  const int code = HTTP->Perform(&AData, accept, progress);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  fLastErrorCode = static_cast<int>(status);
  if (changed) return End(TTransferEnd::kChanged);
  if (code == CURLE_OK && status != 200 && !(status == 206 && started)) {
    return End(TTransferEnd::kRefused);
  }
  // An empty file has no first byte to announce it.
  if (code == CURLE_OK && !started && !begin()) return End(TTransferEnd::kLocal);
  return End(HTTP->EndOf(code));
}

bool THTTPClientComponent::Get(const std::string&, std::string&) { return false; }

}  // namespace vask
