/*
 * Checks how a locale name turns into a Windows language ID and an ANSI code page, how the process
 * finds its own, and the conversions between ANSI, UTF-8 and UTF-16. On Windows the system's
 * answers are the measure, elsewhere the environment variables are. The conversions follow the
 * process-wide code page, so a test that overrides it with SetAnsiCodePage sets it back to 0
 * before it ends.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

#include "support/case_name.h"

namespace vask {
namespace {

struct LocaleCase {
  const char* name;
  const char* locale;
  uint16_t lang_id;
  unsigned code_page;
};

class LocaleTableTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTableTest, LanguageAndCodePage) {
  const LocaleCase& c = GetParam();
  EXPECT_EQ(LangIDForLocale(c.locale), c.lang_id);
  EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.code_page);
}

// A language ID is the sublanguage times 1024 plus the language: British English is 2 * 1024 + 9 =
// 2057. The charset and the modifier play no part, so ja_JP.eucJP still gives 932, and an unknown
// territory falls back to a default for its language.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleTableTest,
    testing::Values(LocaleCase{"GermanGermany", "de_DE.UTF-8", 1031, 1252},
                    LocaleCase{"EnglishBritain", "en_GB.UTF-8", 2057, 1252},
                    LocaleCase{"Korean", "ko_KR.UTF-8", 1042, 949},
                    LocaleCase{"Japanese", "ja_JP.eucJP", 1041, 932},
                    LocaleCase{"SimplifiedChinese", "zh_CN.UTF-8", 2052, 936},
                    LocaleCase{"TraditionalChinese", "zh_TW.UTF-8", 1028, 950},
                    LocaleCase{"Russian", "ru_RU.UTF-8", 1049, 1251},
                    LocaleCase{"Polish", "pl_PL", 1045, 1250},
                    LocaleCase{"Thai", "th_TH.UTF-8", 1054, 874},
                    LocaleCase{"Vietnamese", "vi_VN", 1066, 1258},
                    LocaleCase{"PortugueseUnknownTerritory", "pt_XX.UTF-8", 1046, 1252},
                    LocaleCase{"UpperCaseLanguage", "KO_kr.UTF-8", 1042, 949},
                    LocaleCase{"Modifier", "de_DE@euro", 1031, 1252},
                    LocaleCase{"Posix", "C", 1033, 1252}, LocaleCase{"Empty", "", 1033, 1252}),
    test::CaseName());

#ifdef _WIN32
// Windows knows the user's language and code page itself; the environment
// plays no part.
TEST(LocaleTest, LanguageAndCodePageAreWhatWindowsSays) {
  EXPECT_EQ(UserDefaultLangID(), GetUserDefaultLangID());
  EXPECT_EQ(AnsiCodePage(), GetACP());
  EXPECT_EQ(SystemAnsiCodePage(), GetACP());
  // Picks a code page that differs from the system's, or the override could not be told from it.
  SetAnsiCodePage(GetACP() == 949 ? 1251 : 949);
  EXPECT_NE(AnsiCodePage(), GetACP()) << "an override wins over the system";
  EXPECT_EQ(SystemAnsiCodePage(), GetACP());
  SetAnsiCodePage(0);
  EXPECT_EQ(AnsiCodePage(), GetACP());
}
#else
TEST(LocaleTest, EnvironmentOrderIsLcAllThenLcMessagesThenLang) {
  setenv("LANG", "ru_RU.UTF-8", 1);
  setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
  // An LC_ALL that is set but empty counts as not set, so LC_MESSAGES decides here, ahead of LANG.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(UserDefaultLangID(), 1042);
  EXPECT_EQ(AnsiCodePage(), 949u);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(UserDefaultLangID(), 1041);
  SetAnsiCodePage(1251);
  EXPECT_EQ(AnsiCodePage(), 1251u) << "an override wins over the locale";
  SetAnsiCodePage(0);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  EXPECT_EQ(UserDefaultLangID(), 1033);
}
#endif

TEST(LocaleTest, ConversionsRoundTripAndReplaceWhatDoesNotFit) {
  SetAnsiCodePage(949);
  const std::string hello_cp949 = "\xBE\xC8\xB3\xE7";
  const std::string hello_utf8 = "\xEC\x95\x88\xEB\x85\x95";
  EXPECT_EQ(AnsiToUtf8(hello_cp949), hello_utf8);
  EXPECT_EQ(Utf8ToAnsi(hello_utf8), hello_cp949);
  EXPECT_EQ(AnsiToUtf16(hello_cp949), u"\uC548\uB155");
  EXPECT_EQ(Utf16ToAnsi(u"\uC548\uB155"), hello_cp949);

  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(Utf8ToAnsi(hello_utf8 + "!"),
            "??"
            "!")
      << "Korean has no place in 1252";
  // Split because "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(Utf8ToAnsi("a\xFF"
                       "b"),
            "a?b")
      << "broken UTF-8";
  // A character beyond U+FFFF takes two units in UTF-16 and four bytes in UTF-8, so the pair has
  // to be converted as one.
  EXPECT_EQ(Utf16ToUtf8(u"x\U0001F600"), "x\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("x\xF0\x9F\x98\x80"), u"x\U0001F600");
  EXPECT_EQ(Utf16ToAnsi(std::u16string(1, u'\xD800')), "?") << "a lone surrogate";
  SetAnsiCodePage(0);
}

}  // namespace
}  // namespace vask
