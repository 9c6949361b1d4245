#include "pipeline/network.h"

#include "pipeline/file_client.h"
#include "pipeline/ftp_client.h"
#include "pipeline/http_client.h"
#include "platform/locale.h"

namespace vask {

namespace {

bool KeepsUnescaped(char16_t unit) {
  return unit == u'-' || unit == u'.' || unit == u'/' || unit == u'_' ||
         (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'a' && unit <= u'z');
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string TNetworkComponent::URLFileName(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::string TNetworkComponent::URLEncode(const std::string& Input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char16_t unit : AnsiToUtf16(Input)) {
    if (KeepsUnescaped(unit)) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    // As many digits as the value needs, but at least two: U+0152 is %152.
    int digits = 2;
    while (digits < 4 && (unit >> (4 * digits)) != 0) ++digits;
    out.push_back('%');
    for (int digit = digits - 1; digit >= 0; --digit)
      out.push_back(kHex[unit >> (4 * digit) & 0xF]);
  }
  return out;
}

std::unique_ptr<TNetworkComponent> CreateConnection(TNetworkMode Mode) {
  switch (Mode) {
    case nmHTTP: return std::make_unique<THTTPClientComponent>();
    case nmFTP: return std::make_unique<TFTPClientComponent>();
    case nmFile: return std::make_unique<TFileClientComponent>();
  }
  return nullptr;
}

std::unique_ptr<TNetworkComponent> CreateConnection(const std::string& URL) {
  // HTTPS is accepted beside HTTP so that an operator can serve the patcher's
  // own updates over an authenticated channel.
  if (StartsWith(URL, "http://") || StartsWith(URL, "https://")) return CreateConnection(nmHTTP);
  if (StartsWith(URL, "ftp://")) return CreateConnection(nmFTP);
  if (StartsWith(URL, "file://")) return CreateConnection(nmFile);
  return nullptr;
}

}  // namespace vask
