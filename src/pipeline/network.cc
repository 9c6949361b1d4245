#include "pipeline/network.h"

#include <cstdint>

#include "pipeline/file_client.h"
#include "pipeline/ftp_client.h"
#include "pipeline/http_client.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace vask {

namespace {

bool KeepsUnescaped(char16_t unit) {
  return unit == u'-' || unit == u'.' || unit == u'/' || unit == u'_' ||
         (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'a' && unit <= u'z');
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string TNetworkComponent::URLFileName(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::string TNetworkComponent::URLEncode(const std::string& Input) {
  return URLEncode(AnsiToUtf16(Input));
}

std::string TNetworkComponent::URLEncode(const std::u16string& Input) {
  std::string out;
  const auto escape = [&out](uint32_t value) {
    const auto byte = static_cast<unsigned char>(value);
    out += '%';
    out += HexDigits(&byte, 1, HexCase::kUpper);
  };
  for (size_t i = 0; i < Input.size(); ++i) {
    const char16_t unit = Input[i];
    if (KeepsUnescaped(unit)) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    // Up to U+00FF the value itself, as servers have always been sent it
    // (U+00E9 is %E9); beyond, the bytes of the character's UTF-8 form,
    // the only escapes of such characters servers decode.
    if (unit <= 0xFF) {
      escape(unit);
      continue;
    }
    uint32_t code = unit;
    if (IsHighSurrogate(unit) && i + 1 < Input.size() && IsLowSurrogate(Input[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (Input[++i] - 0xDC00u);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // Half a character has no UTF-8 form; it stands as the replacement
      // character, so the name still reaches the server as a valid address.
      code = 0xFFFD;
    }
    if (code < 0x800) {
      escape(0xC0 | code >> 6);
    } else if (code < 0x10000) {
      escape(0xE0 | code >> 12);
      escape(0x80 | (code >> 6 & 0x3F));
    } else {
      escape(0xF0 | code >> 18);
      escape(0x80 | (code >> 12 & 0x3F));
      escape(0x80 | (code >> 6 & 0x3F));
    }
    escape(0x80 | (code & 0x3F));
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
