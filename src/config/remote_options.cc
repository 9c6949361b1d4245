/*
 * Turns the bytes of a stream into sections of trimmed lines, then picks typed settings out of
 * four of those sections. The TMemIni constructor does all the reading: it decodes the bytes,
 * splits them into lines and fills FSections, which the lookups afterwards merely search. Load
 * copies one section's lines at a time into a local list and takes values from it by name; no
 * error is reported, and a malformed number or flag gives way to its default. PublishedPatcher
 * answers from the fields Load filled, so before Load its texts are empty.
 */
#include "config/remote_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/locale.h"
#include "platform/text.h"

namespace vask {

namespace {

// The size test makes a text shorter than the mark no match. The length is passed in, so the
// prefix is compared by count and not up to a zero byte.
bool StartsWith(const std::string& text, const char* prefix, size_t length) {
  return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

// The text as ANSI bytes: a byte-order mark says it is UTF-8 or UTF-16.
std::string DecodeText(const std::string& bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return Utf8ToAnsi(bytes.substr(3));
  const bool little = StartsWith(bytes, "\xFF\xFE", 2);
  const bool big = StartsWith(bytes, "\xFE\xFF", 2);
  if (!little && !big) return bytes;
  std::u16string units;
  // One of the two-byte marks matched, so the size is at least 2 and the subtraction cannot wrap.
  units.reserve((bytes.size() - 2) / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {  // an odd last byte is dropped
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // The shift binds tighter than the or. The letter A arrives as 41 00 in little-endian order
    // and as 00 41 in big-endian order; both give 0x0041.
    units.push_back(static_cast<char16_t>(little ? first | second << 8 : first << 8 | second));
  }
  return Utf16ToAnsi(units);
}

// The name of a stored line: the text before its first "=", if it has one.
bool LineHasName(const std::string& line, const std::string& name) {
  // The name is compared without trimming, which works because the constructor stored it trimmed.
  // A line without "=" matches no name.
  const size_t equals = line.find('=');
  return equals != std::string::npos && SameTextAscii(line.substr(0, equals), name);
}

// The value of the first line named `name`, or the empty text.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    // Only the first "=" separates, so a value may hold more of them: "a=b=c" gives "b=c".
    if (LineHasName(line, name)) return line.substr(line.find('=') + 1);
  }
  return std::string();
}

// Tests the half-open range from begin to end. An empty range is refused, which is what keeps a
// lone "-" or "$" from counting as a number.
bool AllDigits(const std::string& text, size_t begin, size_t end, bool hex) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!(hex ? std::isxdigit(c) : std::isdigit(c))) return false;
  }
  return true;
}

// A decimal number with an optional sign, or "$" and hexadecimal digits.
// Numbers beyond 64 bits saturate: every caller clamps to a small range.
bool ToInteger(const std::string& text, int64_t& value) {
  const bool hex = !text.empty() && text[0] == '$';
  const bool sign = !hex && !text.empty() && (text[0] == '-' || text[0] == '+');
  const size_t begin = hex || sign ? 1 : 0;
  if (!AllDigits(text, begin, text.size(), hex)) return false;
  const bool negative = sign && text[0] == '-';
  // A negative number may reach a magnitude of 2^63, one more than the largest positive value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  const unsigned base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (size_t i = begin; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    const unsigned digit =
        c >= 'a' ? static_cast<unsigned>(c - 'a' + 10) : static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the unsigned arithmetic cannot wrap. For a positive decimal
    // with magnitude 922337203685477580, a next digit of 7 still fits, while 8 lowers the quotient
    // by one and saturates.
    if (magnitude > (limit - digit) / base) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * base + digit;
  }
  // The magnitude 2^63 has no positive int64_t to negate, so INT64_MIN is chosen directly.
  value = negative ? (magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude))
                   : static_cast<int64_t>(magnitude);
  return true;
}

// The fallback serves empty or malformed text; a number that is merely too large comes back
// saturated instead.
int64_t ToIntegerDef(const std::string& text, int64_t fallback) {
  int64_t value = 0;
  return ToInteger(text, value) ? value : fallback;
}

// A decimal number, as a float would be written: [sign] digits [. digits]
// [e [sign] digits], with at least one digit before the exponent. Tells
// whether it is zero.
bool ToNumber(const std::string& text, bool& zero) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  bool digits = false;
  zero = true;
  // Run once before the dot and once after it, with digits and zero carried across both runs: in
  // "0.50" the 5 clears zero during the second.
  auto mantissa = [&](size_t& i) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits = true;
      if (text[i] != '0') zero = false;
      ++i;
    }
  };
  mantissa(at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa(at);
  }
  // Refuses "." and "-", while "5." and ".5" pass.
  if (!digits) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    // The exponent must run to the end of the text. It does not affect zero: "0e5" is zero and
    // "1e-999" is not.
    if (!AllDigits(text, at, text.size(), false)) return false;
    at = text.size();
  }
  return at == text.size();
}

// Numbers are tried before words: "0", "-0" and "0.0" are false, "2" is true. Anything else but
// "true" or "false", such as "yes" or the empty text, gives the fallback.
bool ToBooleanDef(const std::string& text, bool fallback) {
  bool zero = false;
  if (ToNumber(text, zero)) return !zero;
  if (SameTextAscii(text, "true")) return true;
  if (SameTextAscii(text, "false")) return false;
  return fallback;
}

// Both bounds must lie within 0 to 255, or the narrowing cast would change the clamped value.
uint8_t Clamp(int64_t value, int64_t low, int64_t high) {
  return static_cast<uint8_t>(std::clamp(value, low, high));
}

}  // namespace

TMemIni::TMemIni(Stream& AData) : FData(&AData) {
  std::string bytes;
  // A failed read counts as an empty text, so no section is built from half a file.
  if (!FData->ReadRest(bytes)) bytes.clear();
  const std::string text = DecodeText(bytes);

  // Points into FSections, whose growth can move its elements; it is therefore set again right
  // after each push_back.
  TIniSection* section = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimBlanks(text.substr(at, end - at));
    at = end;
    // Takes "\r\n" as one line end, and a lone "\r" or "\n" as well.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;

    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated header starts another section of the same name, which ReadSections lists but a
      // lookup by name does not reach.
      FSections.push_back({TrimBlanks(line.substr(1, line.size() - 2)), {}});
      section = &FSections.back();
      continue;
    }
    if (section == nullptr) continue;  // lines before the first section
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      section->Lines.push_back(line);
    } else {
      // Stores "a = b" as "a=b", the form the lookups by name rely on.
      section->Lines.push_back(TrimBlanks(line.substr(0, equals)) + "=" +
                               TrimBlanks(line.substr(equals + 1)));
    }
  }
}

TMemIni::~TMemIni() = default;

const TMemIni::TIniSection* TMemIni::FindSection(const std::string& name) const {
  for (const TIniSection& section : FSections) {
    if (SameTextAscii(section.Name, name)) return &section;
  }
  return nullptr;
}

// Replaces the whole list, so when Load reuses it, values of the previous section cannot answer
// for the next.
void TMemIni::ReadSectionValues(const std::string& Section,
                                std::vector<std::string>& Strings) const {
  const TIniSection* section = FindSection(Section);
  if (section == nullptr) {
    Strings.clear();
  } else {
    Strings = section->Lines;
  }
}

void TMemIni::ReadSection(const std::string& Section, std::vector<std::string>& Strings) const {
  Strings.clear();
  const TIniSection* section = FindSection(Section);
  if (section == nullptr) return;
  for (const std::string& line : section->Lines) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) Strings.push_back(line.substr(0, equals));
  }
}

void TMemIni::ReadSections(std::vector<std::string>& Strings) const {
  Strings.clear();
  for (const TIniSection& section : FSections) Strings.push_back(section.Name);
}

std::string TMemIni::ReadString(const std::string& Section, const std::string& Ident,
                                const std::string& Default) const {
  const TIniSection* section = FindSection(Section);
  if (section == nullptr) return Default;
  for (const std::string& line : section->Lines) {
    // An entry written as "name=" gives the empty text here, not Default.
    if (LineHasName(line, Ident)) return line.substr(line.find('=') + 1);
  }
  return Default;
}

void TMemIni::WriteString(const std::string&, const std::string&, const std::string&) {}
void TMemIni::DeleteKey(const std::string&, const std::string&) {}
void TMemIni::EraseSection(const std::string&) {}
void TMemIni::UpdateFile() {}

void TRemoteOptions::Load() {
  std::vector<std::string> values;

  ReadSectionValues("Main", values);
  fAllow = ToBooleanDef(ValueOf(values, "allow"), true);
  fPolicy_Msg = ValueOf(values, "policy_msg");
  const std::string file_url = ValueOf(values, "file_url");
  // An absent or empty entry leaves the field as it was.
  if (!file_url.empty()) fFileURL = file_url;
  fForceStart = ToBooleanDef(ValueOf(values, "Force_Start"), false);
  fMirrors.clear();
  const std::string mirrors = ValueOf(values, "mirrors");
  for (size_t at = 0; at < mirrors.size();) {
    const size_t start = mirrors.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    // At the last word the search finds no blank and returns npos, which min turns into the text's
    // size. For "a  b" the words are 0 to 1 and 3 to 4, and then the loop ends.
    const size_t end = std::min(mirrors.find_first_of(" \t", start), mirrors.size());
    fMirrors.push_back(mirrors.substr(start, end - start));
    at = end;
  }

  ReadSectionValues("Patch", values);
  fClientSum = TrimBlanks(ValueOf(values, "ClientSum"));
  fPatcherSum = TrimBlanks(ValueOf(values, "PatcherSum"));
  fClientPath = TrimBlanks(ValueOf(values, "ClientPath"));
  fPatcherPath = TrimBlanks(ValueOf(values, "PatcherPath"));
  fPatchList = TrimBlanks(ValueOf(values, "PatchList"));
  fChecksums = TrimBlanks(ValueOf(values, "Checksums"));
  fClientManifest = TrimBlanks(ValueOf(values, "ClientManifest"));
  fWindowsConsole = {TrimBlanks(ValueOf(values, "PatcherSumWindowsCli")),
                     TrimBlanks(ValueOf(values, "PatcherPathWindowsCli"))};
  fLinuxWindow = {TrimBlanks(ValueOf(values, "PatcherSumLinux")),
                  TrimBlanks(ValueOf(values, "PatcherPathLinux"))};
  fLinuxConsole = {TrimBlanks(ValueOf(values, "PatcherSumLinuxCli")),
                   TrimBlanks(ValueOf(values, "PatcherPathLinuxCli"))};

  ReadSectionValues("Stars", values);
  // "300" becomes 255, while "-4" and "abc" both become 0.
  fStarCount = Clamp(ToIntegerDef(ValueOf(values, "clients"), 0), 0, 255);
  Stars.clear();
  if (fStarCount != 0) {
    Stars.resize(fStarCount);
    // The counter is wider than fStarCount on purpose: an 8-bit one could not pass 255 and the
    // loop would not end. Keys count from 1 and records from 0, so "client1_sum" fills Stars[0]; a
    // number without keys leaves empty texts in its place.
    for (unsigned n = 1; n <= fStarCount; ++n) {
      const std::string prefix = "client" + std::to_string(n);
      TStar& star = Stars[n - 1];
      star.Sum = ValueOf(values, prefix + "_sum");
      star.Name = ValueOf(values, prefix + "_Name");
      star.Path = ValueOf(values, prefix + "_Path");
    }
  }

  ReadSectionValues("Misc", values);
  // An absent limit reads as 50, "5" is raised to 20 and "1000" lowered to 100.
  fFragmentLimit = Clamp(ToIntegerDef(ValueOf(values, "FragmentLimit"), 50), 20, 100);
}

TPublishedPatcher TRemoteOptions::PublishedPatcher(TPatcherBuild Build) const {
  switch (Build) {
    case TPatcherBuild::kWindowsWindow: return {fPatcherSum, fPatcherPath};
    case TPatcherBuild::kWindowsConsole: return fWindowsConsole;
    case TPatcherBuild::kLinuxWindow: return fLinuxWindow;
    case TPatcherBuild::kLinuxConsole: return fLinuxConsole;
  }
  // Reached for a value outside the enumerators; the empty sum reads as not published.
  return {};
}

}  // namespace vask
