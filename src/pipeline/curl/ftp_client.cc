#include "pipeline/ftp_client.h"

#include <curl/curl.h>

#include "curl_transfer.h"

namespace vask {

namespace {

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
  if (!address.Usable()) return End(TTransferEnd::kRefused);
  const long port = address.PortNumber();

  // One handle per fetch: destroying it closes the session, which logs out
  // whatever happened before.
  net::TCurlTransfer FTP;
  FTP.SetStopFlag(fStop);
  CURL* handle = FTP.handle();
  if (handle == nullptr) return End(TTransferEnd::kLocal);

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
  if (curl_easy_setopt(handle, CURLOPT_URL, target.c_str()) != CURLE_OK) {
    return End(TTransferEnd::kRefused);
  }

  const auto last_reply = [&] {
    long reply = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    fLastErrorCode = static_cast<int>(reply);
  };

  // Log in, change folder and ask the size, without a data connection.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  const int probe = FTP.Perform(nullptr, nullptr, nullptr);
  last_reply();
  if (probe != CURLE_OK) return End(FTP.EndOf(probe));
  curl_off_t size = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) return End(TTransferEnd::kRefused);
  TotalSize = size;
  WorkBegin(TotalSize);

  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  const net::TCurlTransfer::BodyProgress progress = [&](int64_t received, int64_t) {
    CurrentBytes = received;
    Work(CurrentBytes);
  };
  const int code = FTP.Perform(&AData, nullptr, progress);
  last_reply();
  return End(FTP.EndOf(code));
}

}  // namespace vask
