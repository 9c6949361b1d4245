/*
 * Checks how TLanguage builds the patcher's texts in layers: built-in fallbacks, then
 * Languages/Default.ini, then the file LanguageMap.ini names for the language id. A test adds
 * members, Build writes them to an in-memory archive, loads it and constructs the TLanguage, and
 * Texts reads back the getters listed in kTexts for comparison with Expected. Add calls must
 * therefore come before Build. The parameterized cases cover missing and malformed layers, and a
 * separate suite checks FormatLangTemplate without an archive.
 */
#include "config/language.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/stream.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using Getter = const std::string& (TLanguage::*)() const;

// Ties a key in a language file to the getter that returns its text, so that one table can write
// the files, read the texts and give the expected values.
struct Text {
  const char* key;  // as the language files spell it
  Getter getter;
  const char* fallback = "";  // what a skin without the key gets
};

// A text is covered by the table-driven tests only if it has a row here, and keys must be unique
// because they index the maps below. The retry and other-server notices have no row and are
// checked in a test of their own.
const std::vector<Text> kTexts = {
    {"getting_info", &TLanguage::LangGettingInfo},
    {"client_locked", &TLanguage::LangClientLocked},
    {"update_patcher", &TLanguage::LangUpdatingPatcher},
    {"update_client", &TLanguage::LangUpdatingClient},
    {"saving_res", &TLanguage::LangSavingRes},
    {"defraging", &TLanguage::LangDefraging, "Repacking %s..."},
    {"confirmation", &TLanguage::LangConfirmation},
    {"need_defrag", &TLanguage::LangNeedDefrag, "%s needs repacking"},
    {"getting_file", &TLanguage::LangGettingFile},
    {"repacking", &TLanguage::LangRepacking},
    {"failed_to_communicate", &TLanguage::LangFailedToCommunicate},
    {"failed_to_get", &TLanguage::LangFailedToGet},
    {"update_failed", &TLanguage::LangUpdateFailed},
    {"connecting", &TLanguage::LangConnecting},
    {"LangPatchingComplete", &TLanguage::LangPatchingComplete},
};

// The map file refers to a language as "lid" plus this number in decimal, so German is looked up
// as lid1031.
constexpr uint16_t kGerman = 1031;

// A language file setting every key to `prefix` + key.
std::string FullLanguageFile(const std::string& prefix) {
  // Each value contains its own key, as in getting_info='default getting_info', so a key wired to
  // the wrong getter shows up as a mismatch.
  std::string text = "[Language]\n";
  for (const Text& entry : kTexts)
    text += std::string(entry.key) + "='" + prefix + entry.key + "'\n";
  return text;
}

// Archives are written with the archive writer and read back; loose files
// are looked up in an empty folder so that nothing outside the archive
// leaks in.
class LanguageTest : public testing::Test {
 protected:
  void Add(const std::string& name, const std::string& text) { writer_.Add(name, text); }

  // Meant to be called once per test, after the last Add. It uses EXPECT because it returns a
  // reference, which ASSERT does not allow.
  const TLanguage& Build(uint16_t lang_id = kGerman) {
    const Status written = writer_.WriteTo(bytes_);
    EXPECT_TRUE(written.ok()) << written.message();
    EXPECT_TRUE(archive_.Load(bytes_));
    // Set before the TLanguage is made, since with no DebugPath a name missing from the archive
    // would be looked up in the current folder.
    archive_.DebugPath = loose_.path();
    language_ = std::make_unique<TLanguage>(archive_, lang_id);
    return *language_;
  }

  // Every text, keyed by its language-file key.
  std::map<std::string, std::string> Texts() const {
    std::map<std::string, std::string> texts;
    // Goes through get() because unique_ptr has no ->* operator. Build must have run, or the
    // pointer is null.
    for (const Text& entry : kTexts) texts[entry.key] = (language_.get()->*entry.getter)();
    return texts;
  }

  // Every text as FullLanguageFile(prefix) sets it; with no prefix, as no
  // file set it.
  static std::map<std::string, std::string> Expected(const std::string& prefix) {
    std::map<std::string, std::string> texts;
    for (const Text& entry : kTexts) {
      // With prefix "german " the key defraging expects "german defraging"; with an empty prefix
      // it expects "Repacking %s...", and keys without a fallback expect "".
      texts[entry.key] = prefix.empty() ? entry.fallback : prefix + entry.key;
    }
    return texts;
  }

 private:
  ConfArchiveWriter writer_;
  // Declared before archive_, so the bytes outlive the reader loaded from them.
  MemoryStream bytes_;
  TConfStream archive_;
  test::TempDir loose_;
  std::unique_ptr<TLanguage> language_;
};

// The map knows only 2052, so German selects no file and the texts are purely those of the
// default.
TEST_F(LanguageTest, EachKeyFillsItsOwnText) {
  Add("LanguageMap.ini", "[LangMap]\nlid2052='Chinese.ini'\n");
  Add("Languages\\Default.ini", FullLanguageFile("default "));
  Build(kGerman);
  EXPECT_EQ(Texts(), Expected("default "));
}

// Skins made before the download notices existed still get a text.
TEST_F(LanguageTest, DownloadNoticesAreEnglishUntilAFileSaysOtherwise) {
  Add("LanguageMap.ini", "[LangMap]\nlid1031='German.ini'\n");
  Add("Languages\\Default.ini", FullLanguageFile("default "));
  Add("Languages\\German.ini", "[Language]\nretrying='Nochmal %s'\n");
  const TLanguage& language = Build(kGerman);
  // German.ini sets this notice and neither file sets the next one, so the first comes from the
  // file and the second from the built-in English.
  EXPECT_EQ(language.LangRetrying(), "Nochmal %s");
  EXPECT_EQ(language.LangOtherServer(), "Trying another server for %s");
}

// Covers the map's key, the section name and the text keys. German.ini sets one text only, so the
// other two must show through from the default file.
TEST_F(LanguageTest, KeysMatchInAnyLetterCase) {
  Add("LanguageMap.ini", "[LangMap]\nLID1031='German.ini'\n");
  Add("Languages/Default.ini", "[Language]\nGETTING_INFO='info' Failed_To_Get='no %s'\n");
  Add("Languages/German.ini", "[language]\nlangpatchingcomplete='fertig'\n");
  const TLanguage& language = Build(kGerman);
  EXPECT_EQ(language.LangGettingInfo(), "info");
  EXPECT_EQ(language.LangFailedToGet(), "no %s");
  EXPECT_EQ(language.LangPatchingComplete(), "fertig");
}

// The selected file changes only the texts it sets to something: an empty value counts as not set.
// The map also has a comment line and another language first, so the right entry must be found by
// its id.
TEST_F(LanguageTest, SelectedFileLayersOverDefault) {
  Add("LanguageMap.ini", "// map\n[LangMap]\nlid1033='English.ini'\nlid1031='German.ini'\n");
  Add("Languages/Default.ini", FullLanguageFile("default "));
  Add("Languages/German.ini",
      "[Language]\ngetting_info='Hole Informationen' failed_to_get=''\n"
      "getting_file='Lade %s'\n");
  Build(kGerman);

  auto expected = Expected("default ");
  expected["getting_info"] = "Hole Informationen";
  expected["getting_file"] = "Lade %s";
  EXPECT_EQ(Texts(), expected);  // the empty failed_to_get keeps the default's
}

// An archive's members and the layer whose texts should win. PrintTo makes the test library print
// the row's name instead of whole language files.
struct IgnoredCase {
  std::string name;
  std::map<std::string, std::string> members;
  std::string expected_prefix;  // "" when every text keeps its fallback
  friend void PrintTo(const IgnoredCase& row, std::ostream* os) { *os << row.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one LanguageTest already has.
class LanguageIgnoredTest : public LanguageTest, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(LanguageIgnoredTest, FallsBackLayerByLayer) {
  // The members come from a std::map, so they are archived in name order and not as the row lists
  // them.
  for (const auto& [name, text] : GetParam().members) Add(name, text);
  Build(kGerman);
  EXPECT_EQ(Texts(), Expected(GetParam().expected_prefix));
}

// A std::string and not a literal, so the rows below can append to it with +.
const std::string kMap = "[LangMap]\nlid1031='German.ini'\n";

// A file counts only if it yields exactly one complete section. A map that fails this leaves out
// even the default's texts, while a bad default or selected file loses only its own layer. In
// FileBrokenInsideItsSection the junk spoils the section, so getting_info='x' is dropped with it
// although it was read first.
INSTANTIATE_TEST_SUITE_P(
    LanguageTest, LanguageIgnoredTest,
    testing::Values(
        IgnoredCase{"NoMapMeansNoTexts",
                    {{"Languages/Default.ini", FullLanguageFile("default ")},
                     {"Languages/German.ini", FullLanguageFile("german ")}},
                    ""},
        IgnoredCase{"MapWithTwoSections",
                    {{"LanguageMap.ini", kMap + "[LangMap:Second]\n"},
                     {"Languages/Default.ini", FullLanguageFile("default ")}},
                    ""},
        IgnoredCase{"MapWithoutSections",
                    {{"LanguageMap.ini", "lid1031='German.ini'\n"},
                     {"Languages/Default.ini", FullLanguageFile("default ")}},
                    ""},
        IgnoredCase{"NoEntryForTheLanguage",
                    {{"LanguageMap.ini", "[LangMap]\nlid1036='French.ini'\n"},
                     {"Languages/Default.ini", FullLanguageFile("default ")},
                     {"Languages/French.ini", FullLanguageFile("french ")}},
                    "default "},
        IgnoredCase{
            "MapNamesAMissingFile",
            {{"LanguageMap.ini", kMap}, {"Languages/Default.ini", FullLanguageFile("default ")}},
            "default "},
        IgnoredCase{"SelectedFileWithTwoSections",
                    {{"LanguageMap.ini", kMap},
                     {"Languages/Default.ini", FullLanguageFile("default ")},
                     {"Languages/German.ini", FullLanguageFile("german ") + "[Language:Two]\n"}},
                    "default "},
        IgnoredCase{"DefaultWithTwoSectionsStillAllowsSelection",
                    {{"LanguageMap.ini", kMap},
                     {"Languages/Default.ini", FullLanguageFile("default ") + "[Language:Two]\n"},
                     {"Languages/German.ini", FullLanguageFile("german ")}},
                    "german "},
        IgnoredCase{
            "MissingDefaultStillAllowsSelection",
            {{"LanguageMap.ini", kMap}, {"Languages/German.ini", FullLanguageFile("german ")}},
            "german "},
        // A parse that stops after one complete section still counts.
        IgnoredCase{"MapAndFileBrokenAfterTheirSection",
                    {{"LanguageMap.ini", kMap + "[Nonsense"},
                     {"Languages/Default.ini", FullLanguageFile("default ")},
                     {"Languages/German.ini", FullLanguageFile("german ") + "[Label:x]\nX=y"}},
                    "german "},
        IgnoredCase{"FileBrokenInsideItsSection",
                    {{"LanguageMap.ini", kMap},
                     {"Languages/Default.ini", FullLanguageFile("default ")},
                     {"Languages/German.ini", "[Language]\ngetting_info='x' junk\n"}},
                    "default "}),
    test::CaseName());

TEST_F(LanguageTest, OtherLanguageGetsTheDefault) {
  Add("LanguageMap.ini", kMap);
  Add("Languages/Default.ini", FullLanguageFile("default "));
  Add("Languages/German.ini", FullLanguageFile("german "));
  // Map and German file are both in order here; it is the id that has no entry.
  Build(1042);  // Korean
  EXPECT_EQ(Texts(), Expected("default "));
}

// --- Templates ---

struct TemplateCase {
  std::string name;
  std::string tmpl;
  std::string arg;
  std::string expected;
  friend void PrintTo(const TemplateCase& row, std::ostream* os) { *os << row.name; }
};

// Needs no LanguageTest fixture, since FormatLangTemplate works on plain strings.
class LanguageTemplateTest : public testing::TestWithParam<TemplateCase> {};

// Other % sequences must come out as they went in, because the templates come from skin files and
// are not printf formats with matching arguments.
TEST_P(LanguageTemplateTest, ExpandsOnlyPercentSAndPercentPercent) {
  const TemplateCase& row = GetParam();
  EXPECT_EQ(FormatLangTemplate(row.tmpl, row.arg), row.expected);
}

// Templates are read once from left to right. In "%%s" the pair %% becomes "%" and the "s" left
// over is plain text, giving "%s". The argument is not scanned again, so its own "%s %% %d"
// survives unchanged. The zero-byte row passes explicit lengths, 4 bytes in and 3 out, as the
// strings would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    LanguageTest, LanguageTemplateTest,
    testing::Values(TemplateCase{"Argument", "Downloading %s...", "a.gpf", "Downloading a.gpf..."},
                    TemplateCase{"NoConversion", "Done", "a.gpf", "Done"},
                    TemplateCase{"Empty", "", "a.gpf", ""},
                    TemplateCase{"PercentPercent", "100%% of %s", "a", "100% of a"},
                    TemplateCase{"EscapedPercentBeforeS", "%%s", "a", "%s"},
                    TemplateCase{"OtherConversionsStayText", "%d %x %n %p %10s %-s %", "a",
                                 "%d %x %n %p %10s %-s %"},
                    TemplateCase{"TrailingPercent", "50%", "a", "50%"},
                    TemplateCase{"RepeatedArgument", "%s and %s", "a", "a and a"},
                    TemplateCase{"ArgumentIsNotExpanded", "[%s]", "%s %% %d", "[%s %% %d]"},
                    TemplateCase{"EmbeddedZeroByte", std::string("a\0%s", 4), "b",
                                 std::string("a\0b", 3)}),
    test::CaseName());

}  // namespace
}  // namespace vask
