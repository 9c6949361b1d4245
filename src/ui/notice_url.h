// The address a notice box opens for its section's URL value.
#pragma once

#include <string>

namespace vask {

// "http://", "https://" and "file://" addresses (scheme written in lower
// case) are used as they are; anything else is relative to `RootURL` and is
// joined to it exactly as written, with no separator added.
inline std::string NoticeBoxURL(const std::string& URL, const std::string& RootURL) {
  for (const char* scheme : {"http://", "https://", "file://"}) {
    if (URL.compare(0, std::char_traits<char>::length(scheme), scheme) == 0) return URL;
  }
  return RootURL + URL;
}

}  // namespace vask
