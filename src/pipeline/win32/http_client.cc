#include "pipeline/http_client.h"

#include "internet.h"
#include "platform/text.h"

namespace vask {

namespace net {
// The session lives as long as the client, so that WinINet keeps the
// connection between fetches.
class THttpSession {
 public:
  TInternetHandle Root{OpenSession(false)};
};
}  // namespace net

namespace {

// Nothing from or into the cache or the cookie jar, no redirection, no
// dialog; HTTPS (named by the URL) verifies the certificate, as WinINet does
// unless told otherwise.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                                INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_KEEP_CONNECTION;

// Only the web schemes: InternetOpenUrl would fetch an ftp:// or file:// URL
// too, which belongs to another client.
bool IsWebURL(const std::string& url) {
  return SameTextAscii(url.substr(0, 7), "http://") || SameTextAscii(url.substr(0, 8), "https://");
}

int StatusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr)) {
    return 0;
  }
  return static_cast<int>(status);
}

// The text of a response header, empty without one.
std::string HeaderText(HINTERNET request, DWORD query) {
  char text[512] = {};
  DWORD size = sizeof text - 1;
  if (!HttpQueryInfoA(request, query, text, &size, nullptr)) return {};
  return std::string(text, size);
}

// The response's name for the version of the file: a strong ETag, else the
// Last-Modified date, else nothing.
std::string Validator(HINTERNET request) {
  std::string tag = HeaderText(request, HTTP_QUERY_ETAG);
  if (!tag.empty() && tag.rfind("W/", 0) != 0) return tag;
  return HeaderText(request, HTTP_QUERY_LAST_MODIFIED);
}

// The declared body length, -1 without one (or with one that is no number).
int64_t ContentLength(HINTERNET request) {
  const std::string text = HeaderText(request, HTTP_QUERY_CONTENT_LENGTH);
  const size_t size = text.size();
  if (size == 0 || size > 20) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9' || value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

THTTPClientComponent::THTTPClientComponent() : HTTP(std::make_unique<net::THttpSession>()) {}

THTTPClientComponent::~THTTPClientComponent() = default;

bool THTTPClientComponent::Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
                               const TEventBodyStart& OnStart) {
  TotalSize = 0;
  CurrentBytes = 0;
  fLastErrorCode = 0;
  net::TInternetHandle& root = HTTP->Root;
  if (StopRequested()) return End(TTransferEnd::kStopped);
  if (!root) return End(TTransferEnd::kLocal);
  if (!IsWebURL(URL)) return End(TTransferEnd::kRefused);

  // The rest after a kept part, only if the server still has its version:
  // a server whose file changed answers If-Range with the whole new file.
  const bool resuming = Resumable(Kept);
  const std::string headers = resuming ? "Range: bytes=" + std::to_string(Kept.Size) +
                                             "-\r\nIf-Range: " + Kept.Validator + "\r\n"
                                       : std::string();
  net::TStopWatch watch(fStop, root.get());
  net::TInternetHandle request(
      InternetOpenUrlA(root.get(), URL.c_str(), resuming ? headers.c_str() : nullptr,
                       static_cast<DWORD>(headers.size()), kRequestFlags, 0));
  TTransferEnd end = request ? TTransferEnd::kRefused : net::EndOfError(GetLastError());
  if (request) {
    fLastErrorCode = StatusCode(request.get());
    // Only a 200 body (the file) or a 206 body that continues the kept
    // part exactly is taken: any other answer (an error page, another
    // part, a redirection notice) never reaches the caller's stream.
    TBodyStart start;
    start.Validator = Validator(request.get());
    const int64_t declared = ContentLength(request.get());
    bool take = false;
    if (fLastErrorCode == 200) {
      start.Total = declared;
      take = true;
    } else if (fLastErrorCode == 206 && resuming) {
      start.Total =
          Continues(Kept, HeaderText(request.get(), HTTP_QUERY_CONTENT_RANGE), start.Validator);
      start.From = Kept.Size;
      take = start.Total >= 0;
      if (!take) end = TTransferEnd::kChanged;
    }
    if (take && !BodyStarts(OnStart, start)) {
      take = false;
      end = TTransferEnd::kLocal;
    }
    if (take) {
      bool begun = false;
      const auto progress = [&](int64_t received) {
        if (!begun) {
          begun = true;
          TotalSize = start.Total > 0 ? start.Total : 0;
          WorkBegin(TotalSize);
        }
        CurrentBytes = start.From + received;
        Work(CurrentBytes);
      };
      int64_t received = 0;
      // A connection that closes early ends the body without an error:
      // the declared length tells a whole body from a cut one.
      end = net::ReadBody(request.get(), AData, progress, received);
      if (end == TTransferEnd::kComplete && declared >= 0 && received != declared) {
        end = TTransferEnd::kBrokenOff;
      }
    }
  }
  watch.Finish();
  if (watch.Fired()) {
    request.Release();
    root.Release();
    return End(TTransferEnd::kStopped);
  }
  return End(end);
}

bool THTTPClientComponent::Get(const std::string&, std::string&) { return false; }

}  // namespace vask
