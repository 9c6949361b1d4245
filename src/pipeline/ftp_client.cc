#include "pipeline/ftp_client.h"

#include <curl/curl.h>

#include "pipeline/curl_transfer.h"
#include "platform/text.h"

namespace vask {

namespace {

// The port as a number, or 0 when it is not one.
long PortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

// A host name or IPv4 address. Anything else ("@", "?", "#" ...) would change
// what libcurl's URL means.
bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Path text for libcurl's URL: existing escapes stay (libcurl decodes them),
// anything else outside the unreserved set is escaped so that it reaches
// the server as written.
std::string EscapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

TFTPAddress TFTPClientComponent::ParseURL(const std::string& URL) {
  TFTPAddress address;
  std::string rest = SameTextAscii(URL.substr(0, 6), "ftp://") ? URL.substr(6) : URL;

  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = user.find(':');
    address.Name = user.substr(0, colon);
    if (colon != std::string::npos) address.Pass = user.substr(colon + 1);
  } else {
    address.Name = "Anonymous";
  }

  // The port's colon is looked for in the host part only, so that a colon
  // further on in the path cannot split the address.
  const size_t slash = rest.find('/');
  address.HasPath = slash != std::string::npos;
  const std::string host_part = rest.substr(0, slash);
  const size_t colon = host_part.find(':');
  address.Host = host_part.substr(0, colon);
  address.Port = colon == std::string::npos ? "21" : host_part.substr(colon + 1);

  std::string folder;
  if (address.HasPath) {
    const std::string path = rest.substr(slash + 1);
    const size_t last = path.rfind('/');
    if (last != std::string::npos) folder = path.substr(0, last);
  }
  address.Dir = std::string(1, '/') + folder;
  address.FileName = URLFileName(URL);
  return address;
}

bool TFTPClientComponent::Get(const std::string& URL, Stream& AData) {
  CurrentBytes = 0;
  TotalSize = 0;
  fLastErrorCode = 0;
  Work(0);

  const TFTPAddress address = ParseURL(URL);
  fHost = address.Host;
  fName = address.Name;
  fPass = address.Pass;
  fDir = address.Dir;
  fPort = address.Port;
  const long port = PortNumber(fPort);
  if (!ValidHost(fHost) || port == 0 || !address.HasPath || address.FileName.empty()) return false;

  // One handle per fetch: destroying it closes the session, which logs out
  // whatever happened before.
  net::TCurlTransfer FTP;
  FTP.SetStopFlag(fStop);
  CURL* handle = FTP.handle();
  if (handle == nullptr) return false;

  // "%2F" makes the folder absolute, and the single-CWD method changes to
  // it in one step, as "CWD /pub/patch".
  std::string folder = fDir.substr(1);
  if (!folder.empty()) folder += '/';
  const std::string target = "ftp://" + fHost + ":" + std::to_string(port) + "/%2F" +
                             EscapePath(folder) + EscapePath(address.FileName);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(handle, CURLOPT_USERNAME, fName.c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, fPass.c_str());
  if (curl_easy_setopt(handle, CURLOPT_URL, target.c_str()) != CURLE_OK) return false;

  const auto last_reply = [&] {
    long reply = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    fLastErrorCode = static_cast<int>(reply);
  };

  // Log in, change folder and ask the size, without a data connection.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  const int probe = FTP.Perform(nullptr, nullptr, nullptr);
  last_reply();
  if (probe != CURLE_OK) return false;
  curl_off_t size = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) return false;
  TotalSize = size;
  WorkBegin(TotalSize);

  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  const net::TCurlTransfer::BodyProgress progress = [&](int64_t received, int64_t) {
    CurrentBytes = received;
    Work(CurrentBytes);
  };
  const int code = FTP.Perform(&AData, nullptr, progress);
  last_reply();
  return code == CURLE_OK;
}

bool TFTPClientComponent::Get(const std::string&, std::string&) { return false; }

}  // namespace vask
