#include "platform/text.h"

#include <algorithm>

namespace vask {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Unsigned, because where char is signed, bytes from 0x80 up would be negative and pass for
// blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string TrimBlanks(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

void SplitByChar(char Separator, const std::string& Text, std::vector<std::string>& List,
                 uint16_t Limit) {
  if (Text.empty()) return;
  size_t start = 0;
  size_t added = 0;
  // Stops one part short of Limit, leaving the rest for the last push: "a,b,c" with Limit 2 gives
  // "a" and "b,c". A trailing separator yields a final empty part, though an empty text adds none.
  while (Limit == 0 || added + 1 != Limit) {
    const size_t found = Text.find(Separator, start);
    if (found == std::string::npos) break;
    List.push_back(Text.substr(start, found - start));
    ++added;
    start = found + 1;
  }
  List.push_back(Text.substr(start));
}

std::string FormatByteSize(uint32_t Value) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  uint32_t number = Value;
  unsigned unit = 0;
  // Each division drops the remainder, so 1536 gives "1 KiB" and 4294967295 gives "3 GiB".
  while (number / 1024 != 0 && unit < 4) {
    number /= 1024;
    ++unit;
  }
  return std::to_string(number) + " " + kUnits[unit];
}

std::string HexDigits(const void* Bytes, size_t Size, HexCase Case) {
  const char* digits = Case == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  const auto* bytes = static_cast<const unsigned char*>(Bytes);
  std::string text(2 * Size, '0');
  for (size_t i = 0; i < Size; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

std::string HexNumber(uint32_t Value, size_t MinDigits) {
  std::string text;
  do {
    text += kUpperDigits[Value & 15];
    Value >>= 4;
  } while (Value != 0 || text.size() < MinDigits);
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace vask
