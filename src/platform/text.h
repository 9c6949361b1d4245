// Byte-string helpers for texts in the ANSI code page. Letter case is ASCII
// only, as configuration keys and section names are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vask {

std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
// Equal but for ASCII letter case.
bool SameTextAscii(std::string_view a, std::string_view b);
// Without leading and trailing blanks and control characters (bytes <= 32).
std::string TrimBlanks(std::string_view text);

// Appends the parts of `Text` between `Separator`s to `List`; with a non-zero
// `Limit`, at most that many parts, the last holding the rest of the text.
void SplitByChar(char Separator, const std::string& Text, std::vector<std::string>& List,
                 uint16_t Limit);

enum class HexCase { kLower, kUpper };
// `Size` bytes from `Bytes`, two hex digits each, in their order.
std::string HexDigits(const void* Bytes, size_t Size, HexCase Case);
// `Value` in upper-case hex, with zeros in front up to `MinDigits` digits
// (printf's "%0*X").
std::string HexNumber(uint32_t Value, size_t MinDigits);

// "1023 B", "1 KiB", "5 MiB": whole units of 1024, up to TiB.
std::string FormatByteSize(uint32_t Value);

}  // namespace vask
