#include "pipeline/ftp_client.h"

#include <curl/curl.h>

#include <ctime>

#include "curl_transfer.h"
#include "platform/text.h"

namespace vask {

namespace {

// Path text for libcurl's URL: existing escapes stay (libcurl decodes them),
// anything else outside the unreserved set is escaped so that it reaches
// the server as written.
std::string EscapePath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '%') {
      out.push_back(c);
    } else {
      out += '%';
      out += HexDigits(&byte, 1, HexCase::kUpper);
    }
  }
  return out;
}

// A file's time as MDTM spells it (YYYYMMDDHHMMSS, UTC); empty when the
// server gave none.
std::string MdtmDigits(curl_off_t time) {
  if (time < 0) return {};
  const auto seconds = static_cast<time_t>(time);
  struct tm parts = {};
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[32];
  const size_t length = strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return std::string(text, length);
}

}  // namespace

bool TFTPClientComponent::Get(const std::string& URL, Stream& AData, const TKeptPart& Kept,
                              const TEventBodyStart& OnStart) {
  const TFTPAddress address = BeginFetch(URL);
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

  // Log in, change folder and ask the size and the time, without a data
  // connection.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_FILETIME, 1L);
  const int probe = FTP.Perform(nullptr, nullptr, nullptr);
  last_reply();
  if (probe != CURLE_OK) return End(FTP.EndOf(probe));
  curl_off_t size = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) return End(TTransferEnd::kRefused);
  TotalSize = size;
  curl_off_t time = -1;
  curl_easy_getinfo(handle, CURLINFO_FILETIME_T, &time);
  const TBodyStart start = StartFor(Kept, size, MdtmDigits(time));
  if (!BodyStarts(OnStart, start)) return End(TTransferEnd::kLocal);
  WorkBegin(TotalSize);

  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(start.From));
  const net::TCurlTransfer::BodyProgress progress = [&](int64_t received, int64_t) {
    CurrentBytes = start.From + received;
    Work(CurrentBytes);
  };
  const int code = FTP.Perform(&AData, nullptr, progress);
  last_reply();
  return End(FTP.EndOf(code));
}

}  // namespace vask
