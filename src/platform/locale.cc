/*
 * Maps a locale name to a Windows language identifier and an ANSI code page through one constant
 * table. The per-locale functions both go through Lookup, which yields a row for every name, so an
 * unknown language gives US English and not an error. AnsiCodePage alone consults the process-wide
 * override, which SetAnsiCodePage stores; lookups by explicit locale name are unaffected by it.
 */
#include "platform/locale.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>

namespace vask {

namespace {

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

// 0 means no override, so it cannot be forced as a code page.
std::atomic<unsigned> g_code_page_override{0};

// The reference is to a constant with static storage, so it stays valid after the call. Names
// without a matching language, such as "", "C" or "POSIX", end at kFallback.
const Language& Lookup(const std::string& locale) {
  // "ll_TT.codeset@modifier" -> "ll", "TT"
  const std::string base = locale.substr(0, locale.find_first_of(".@"));
  const size_t underscore = base.find('_');
  std::string language = base.substr(0, underscore);
  // Without the npos check, npos + 1 would wrap to 0 and the whole name would be taken as the
  // territory.
  std::string territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which bytes above 127 can become.
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(territory.begin(), territory.end(), territory.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const Language* first_of_language = nullptr;
  for (const Language& entry : kLanguages) {
    if (entry.language != language) continue;
    if (entry.territory == territory) return entry;
    // Remembers the first row but keeps looking for an exact one: "de_at.UTF-8" reaches AT and
    // gives 3079, while "de_LU" matches no territory and gives the DE row, 1031.
    if (first_of_language == nullptr) first_of_language = &entry;
  }
  return first_of_language != nullptr ? *first_of_language : kFallback;
}

}  // namespace

uint16_t LangIDForLocale(const std::string& locale) { return Lookup(locale).lang_id; }
unsigned AnsiCodePageForLocale(const std::string& locale) { return Lookup(locale).code_page; }

unsigned AnsiCodePage() {
  // Loaded once, so a concurrent reset to 0 cannot slip in between the test and the return.
  const unsigned forced = g_code_page_override.load();
  return forced != 0 ? forced : SystemAnsiCodePage();
}

void SetAnsiCodePage(unsigned code_page) { g_code_page_override.store(code_page); }

}  // namespace vask
