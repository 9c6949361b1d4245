#include "platform/locale.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vask {

namespace {

static_assert(std::endian::native == std::endian::little,
              "UTF-16 conversions assume a little-endian host");

struct Language {
  std::string_view language;   // ISO 639 code
  std::string_view territory;  // ISO 3166 code, or empty for the language's default
  uint16_t lang_id;            // Windows language identifier
  unsigned code_page;          // Windows ANSI code page
};

// Windows language identifiers and ANSI code pages of the common languages.
// The first row of a language is its default for an unknown territory.
constexpr Language kLanguages[] = {
    {"en", "US", 1033, 1252},  {"en", "GB", 2057, 1252}, {"en", "AU", 3081, 1252},
    {"en", "CA", 4105, 1252},  {"en", "NZ", 5129, 1252}, {"en", "IE", 6153, 1252},
    {"de", "DE", 1031, 1252},  {"de", "CH", 2055, 1252}, {"de", "AT", 3079, 1252},
    {"fr", "FR", 1036, 1252},  {"fr", "BE", 2060, 1252}, {"fr", "CA", 3084, 1252},
    {"fr", "CH", 4108, 1252},  {"es", "ES", 3082, 1252}, {"es", "MX", 2058, 1252},
    {"es", "AR", 11274, 1252}, {"it", "IT", 1040, 1252}, {"pt", "BR", 1046, 1252},
    {"pt", "PT", 2070, 1252},  {"nl", "NL", 1043, 1252}, {"nl", "BE", 2067, 1252},
    {"sv", "SE", 1053, 1252},  {"fi", "FI", 1035, 1252}, {"da", "DK", 1030, 1252},
    {"nb", "NO", 1044, 1252},  {"no", "NO", 1044, 1252}, {"nn", "NO", 2068, 1252},
    {"is", "IS", 1039, 1252},  {"id", "ID", 1057, 1252}, {"ms", "MY", 1086, 1252},
    {"fil", "PH", 1124, 1252}, {"tl", "PH", 1124, 1252}, {"ja", "JP", 1041, 932},
    {"ko", "KR", 1042, 949},   {"zh", "CN", 2052, 936},  {"zh", "TW", 1028, 950},
    {"zh", "HK", 3076, 950},   {"zh", "SG", 4100, 936},  {"zh", "MO", 5124, 950},
    {"ru", "RU", 1049, 1251},  {"uk", "UA", 1058, 1251}, {"bg", "BG", 1026, 1251},
    {"be", "BY", 1059, 1251},  {"pl", "PL", 1045, 1250}, {"cs", "CZ", 1029, 1250},
    {"hu", "HU", 1038, 1250},  {"sk", "SK", 1051, 1250}, {"sl", "SI", 1060, 1250},
    {"hr", "HR", 1050, 1250},  {"ro", "RO", 1048, 1250}, {"el", "GR", 1032, 1253},
    {"tr", "TR", 1055, 1254},  {"he", "IL", 1037, 1255}, {"ar", "SA", 1025, 1256},
    {"ar", "EG", 3073, 1256},  {"et", "EE", 1061, 1257}, {"lv", "LV", 1062, 1257},
    {"lt", "LT", 1063, 1257},  {"vi", "VN", 1066, 1258}, {"th", "TH", 1054, 874},
};

constexpr Language kFallback = {"en", "US", 1033, 1252};

std::atomic<unsigned> g_code_page_override{0};

std::string UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

const Language& Lookup(const std::string& locale) {
  // "ll_TT.codeset@modifier" -> "ll", "TT"
  const std::string base = locale.substr(0, locale.find_first_of(".@"));
  const size_t underscore = base.find('_');
  std::string language = base.substr(0, underscore);
  std::string territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(territory.begin(), territory.end(), territory.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const Language* first_of_language = nullptr;
  for (const Language& entry : kLanguages) {
    if (entry.language != language) continue;
    if (entry.territory == territory) return entry;
    if (first_of_language == nullptr) first_of_language = &entry;
  }
  return first_of_language != nullptr ? *first_of_language : kFallback;
}

std::string CodePageName(unsigned code_page) { return "CP" + std::to_string(code_page); }

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// How many input bytes to skip after an invalid sequence.
enum class Source { kAnsi, kUtf8, kUtf16 };

size_t SkipInvalid(Source source, const char* in, size_t left) {
  switch (source) {
    case Source::kAnsi: return 1;
    case Source::kUtf16: return std::min<size_t>(2, left);
    case Source::kUtf8: {
      size_t n = 1;
      while (n < left && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80) ++n;
      return n;
    }
  }
  return 1;
}

// Converts with iconv; what the target cannot hold becomes `replacement`
// (already encoded in the target).
std::string Convert(const std::string& from, const std::string& to, std::string_view input,
                    Source source, std::string_view replacement) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
  std::string output;
  output.reserve(input.size() * 2 + 8);
  char buffer[4096];
  char* in = const_cast<char*>(input.data());  // iconv's signature is not const-correct
  size_t in_left = input.size();
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(cd, &in, &in_left, &out, &out_left);
    output.append(buffer, static_cast<size_t>(out - buffer));
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end.
    output.append(replacement);
    const size_t skip = SkipInvalid(source, in, in_left);
    in += skip;
    in_left -= skip;
  }
  char* out = buffer;
  size_t out_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &out, &out_left);
  output.append(buffer, static_cast<size_t>(out - buffer));
  iconv_close(cd);
  return output;
}

std::string_view AsBytes(const std::u16string& text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::copy_n(bytes.data(), text.size() * 2, reinterpret_cast<char*>(text.data()));
  return text;
}

const std::string_view kQuestion16("?\0", 2);

}  // namespace

uint16_t LangIDForLocale(const std::string& locale) { return Lookup(locale).lang_id; }
unsigned AnsiCodePageForLocale(const std::string& locale) { return Lookup(locale).code_page; }

uint16_t UserDefaultLangID() { return LangIDForLocale(UserLocaleName()); }

unsigned AnsiCodePage() {
  const unsigned forced = g_code_page_override.load();
  return forced != 0 ? forced : AnsiCodePageForLocale(UserLocaleName());
}

void SetAnsiCodePage(unsigned code_page) { g_code_page_override.store(code_page); }

std::string AnsiToUtf8(const std::string& text) {
  if (IsAscii(text)) return text;
  return Convert(CodePageName(AnsiCodePage()), "UTF-8", text, Source::kAnsi, "?");
}

std::string Utf8ToAnsi(const std::string& text) {
  if (IsAscii(text)) return text;
  return Convert("UTF-8", CodePageName(AnsiCodePage()), text, Source::kUtf8, "?");
}

std::string Utf16ToAnsi(const std::u16string& text) {
  return Convert("UTF-16LE", CodePageName(AnsiCodePage()), AsBytes(text), Source::kUtf16, "?");
}

std::u16string AnsiToUtf16(const std::string& text) {
  return FromBytes(
      Convert(CodePageName(AnsiCodePage()), "UTF-16LE", text, Source::kAnsi, kQuestion16));
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return Convert("UTF-16LE", "UTF-8", AsBytes(text), Source::kUtf16, "?");
}

std::u16string Utf8ToUtf16(const std::string& text) {
  return FromBytes(Convert("UTF-8", "UTF-16LE", text, Source::kUtf8, kQuestion16));
}

}  // namespace vask
