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

// The declared body length, -1 without one (or with one that is no number).
int64_t ContentLength(HINTERNET request) {
  char text[32] = {};
  DWORD size = sizeof text - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr) || size == 0) {
    return -1;
  }
  int64_t value = 0;
  for (DWORD i = 0; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9' || value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

THTTPClientComponent::THTTPClientComponent() : HTTP(std::make_unique<net::THttpSession>()) {}

THTTPClientComponent::~THTTPClientComponent() = default;

bool THTTPClientComponent::Get(const std::string& URL, Stream& AData) {
  TotalSize = 0;
  CurrentBytes = 0;
  fLastErrorCode = 0;
  net::TInternetHandle& root = HTTP->Root;
  if (StopRequested()) return End(TTransferEnd::kStopped);
  if (!root) return End(TTransferEnd::kLocal);
  if (!IsWebURL(URL)) return End(TTransferEnd::kRefused);

  net::TStopWatch watch(fStop, root.get());
  net::TInternetHandle request(
      InternetOpenUrlA(root.get(), URL.c_str(), nullptr, 0, kRequestFlags, 0));
  TTransferEnd end = request ? TTransferEnd::kRefused : net::EndOfError(GetLastError());
  if (request) {
    fLastErrorCode = StatusCode(request.get());
    // Only a 200 body is the file: any other answer (an error page, a part
    // of the file, a redirection notice) never reaches the caller's stream.
    if (fLastErrorCode == 200) {
      const int64_t declared = ContentLength(request.get());
      bool begun = false;
      const auto progress = [&](int64_t received) {
        if (!begun) {
          begun = true;
          TotalSize = declared > 0 ? declared : 0;
          WorkBegin(TotalSize);
        }
        CurrentBytes = received;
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
