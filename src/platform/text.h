// Byte-string helpers for texts in the ANSI code page. Letter case is ASCII
// only, as configuration keys and section names are.
#pragma once

#include <string>
#include <string_view>

namespace vask {

std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
// Equal but for ASCII letter case.
bool SameTextAscii(std::string_view a, std::string_view b);
// Without leading and trailing blanks and control characters (bytes <= 32).
std::string TrimBlanks(std::string_view text);

}  // namespace vask
