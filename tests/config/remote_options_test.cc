/*
 * Checks how remote settings are read from INI-style text: defaults, conversions, line and section
 * syntax, and encodings. Most tests give a string to LoadText(), which wraps it in a memory
 * stream, builds TRemoteOptions on it and calls Load(); they then compare the getters and the
 * Stars records. The last two tests use TMemIni directly to see sections and lines that the typed
 * getters do not show. The fixture sets the ANSI code page around each test.
 */
#include "config/remote_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/stream.h"

namespace vask {
namespace {

using Lines = std::vector<std::string>;

// The stream is a local and is gone when this returns, so Load() has to run here; callers then use
// just the getters and Stars.
std::unique_ptr<TRemoteOptions> LoadText(const std::string& text) {
  MemoryStream stream(text);
  auto options = std::make_unique<TRemoteOptions>(stream);
  options->Load();
  return options;
}

// Texts are pinned to code page 1252 so that conversions are the same on
// every machine.
class RemoteOptionsTest : public testing::Test {
 protected:
  void SetUp() override { SetAnsiCodePage(1252); }
  // googletest runs this even after a failed ASSERT in the test body, so page 1252 is not left set
  // for later tests.
  void TearDown() override { SetAnsiCodePage(0); }
};

// The defaults are not uniformly false or empty: Allow() is true and FragmentLimit() is 50. Later
// tests expect the same results for values that cannot be converted.
TEST_F(RemoteOptionsTest, EmptyFileGivesDefaults) {
  const auto options = LoadText("");
  EXPECT_TRUE(options->Allow());
  EXPECT_FALSE(options->ForceStart());
  EXPECT_EQ(options->FileURl(), "");
  EXPECT_EQ(options->Policy_Msg(), "");
  EXPECT_EQ(options->ClientSum(), "");
  EXPECT_EQ(options->PatcherSum(), "");
  EXPECT_EQ(options->ClientPath(), "");
  EXPECT_EQ(options->PatcherPath(), "");
  EXPECT_EQ(options->PatchList(), "");
  EXPECT_EQ(options->StarCount(), 0);
  EXPECT_TRUE(options->Stars.empty());
  EXPECT_EQ(options->FragmentLimit(), 50);
}

// The count in clients bounds the numbered keys, so client3_sum is left out although it is
// present. Numbers start at 1 in the text and at 0 in Stars: client1_Name lands in Stars[0].Name.
// allow and Force_Start equal their defaults here; ConvertsBooleans covers their other values.
TEST_F(RemoteOptionsTest, ReadsEveryKey) {
  const auto options = LoadText(
      "[Main]\n"
      "allow=1\n"
      "policy_msg=Server maintenance\n"
      "file_url=http://patch.example/files/\n"
      "Force_Start=0\n"
      "[Patch]\n"
      "ClientSum=1A2B3C4D\n"
      "PatcherSum=DEADBEEF\n"
      "ClientPath=client.gpf\n"
      "PatcherPath=patcher.gpf\n"
      "PatchList=patch list.txt\n"
      "[Stars]\n"
      "clients=2\n"
      "client1_sum=0000AAAA\n"
      "client1_Name=setup.exe\n"
      "client1_Path=setup.gpf\n"
      "client2_sum=0000BBBB\n"
      "client2_Name=opengl.dll\n"
      "client2_Path=gl.gpf\n"
      "client3_sum=not read\n"
      "[Misc]\n"
      "FragmentLimit=80\n");
  EXPECT_TRUE(options->Allow());
  EXPECT_EQ(options->Policy_Msg(), "Server maintenance");
  EXPECT_EQ(options->FileURl(), "http://patch.example/files/");
  EXPECT_FALSE(options->ForceStart());
  EXPECT_EQ(options->ClientSum(), "1A2B3C4D");
  EXPECT_EQ(options->PatcherSum(), "DEADBEEF");
  EXPECT_EQ(options->ClientPath(), "client.gpf");
  EXPECT_EQ(options->PatcherPath(), "patcher.gpf");
  EXPECT_EQ(options->PatchList(), "patch list.txt");
  ASSERT_EQ(options->StarCount(), 2);
  ASSERT_EQ(options->Stars.size(), 2u);
  EXPECT_EQ(options->Stars[0].Sum, "0000AAAA");
  EXPECT_EQ(options->Stars[0].Name, "setup.exe");
  EXPECT_EQ(options->Stars[0].Path, "setup.gpf");
  EXPECT_EQ(options->Stars[1].Sum, "0000BBBB");
  EXPECT_EQ(options->Stars[1].Name, "opengl.dll");
  EXPECT_EQ(options->Stars[1].Path, "gl.gpf");
  EXPECT_EQ(options->FragmentLimit(), 80);
}

// Runs of blanks and tabs separate the bases without producing empty entries, also before the
// first one. file_url is not part of the list: the first text sets it and Mirrors() is still
// empty.
TEST_F(RemoteOptionsTest, MirrorsAreBasesSeparatedByBlanksChecksumsAndManifestFiles) {
  const auto none = LoadText("[Main]\nfile_url=http://a/\n");
  EXPECT_TRUE(none->Mirrors().empty());
  EXPECT_EQ(none->Checksums(), "");
  EXPECT_EQ(none->ClientManifest(), "");
  const auto options = LoadText(
      "[Main]\nmirrors=  http://b/files/ \t ftp://c/pub/  file:///srv/d/\n"
      "[Patch]\nChecksums= sha256sums.txt \nClientManifest= client.manifest \n");
  EXPECT_EQ(options->ClientManifest(), "client.manifest");
  EXPECT_EQ(options->Mirrors(),
            (std::vector<std::string>{"http://b/files/", "ftp://c/pub/", "file:///srv/d/"}));
  EXPECT_EQ(options->Checksums(), "sha256sums.txt");
}

// The key suffix selects the build: none for the Windows window build, then WindowsCli, Linux and
// LinuxCli. Blanks around a value are trimmed, but the one inside "windows cli.gpf" stays.
TEST_F(RemoteOptionsTest, EachPatcherBuildHasKeysOfItsOwn) {
  struct BuildCase {
    const char* name;
    TPatcherBuild build;
    TPublishedPatcher published;
  };
  const auto options = LoadText(
      "[Patch]\n"
      "PatcherSum=0000000A\nPatcherPath=windows.gpf\n"
      "patchersumwindowscli= 0000000B \nPatcherPathWindowsCli=windows cli.gpf\n"
      "PatcherSumLinux=0000000C\nPATCHERPATHLINUX=linux.gpf\n"
      "PatcherSumLinuxCli=0000000D\nPatcherPathLinuxCli=linux-cli.gpf\n");
  for (const BuildCase& c : {
           BuildCase{"WindowsWindow", TPatcherBuild::kWindowsWindow, {"0000000A", "windows.gpf"}},
           BuildCase{
               "WindowsConsole", TPatcherBuild::kWindowsConsole, {"0000000B", "windows cli.gpf"}},
           BuildCase{"LinuxWindow", TPatcherBuild::kLinuxWindow, {"0000000C", "linux.gpf"}},
           BuildCase{"LinuxConsole", TPatcherBuild::kLinuxConsole, {"0000000D", "linux-cli.gpf"}},
       }) {
    SCOPED_TRACE(c.name);
    const TPublishedPatcher published = options->PublishedPatcher(c.build);
    EXPECT_EQ(published.Sum, c.published.Sum);
    EXPECT_EQ(published.Path, c.published.Path);
  }
  // The old keys stay the Windows window build's; a server that publishes
  // only them publishes nothing for the other builds.
  const auto windows_only = LoadText("[Patch]\nPatcherSum=0000000A\nPatcherPath=windows.gpf\n");
  EXPECT_EQ(windows_only->PatcherSum(), "0000000A");
  for (TPatcherBuild build : {TPatcherBuild::kWindowsConsole, TPatcherBuild::kLinuxWindow,
                              TPatcherBuild::kLinuxConsole}) {
    EXPECT_EQ(windows_only->PublishedPatcher(build).Sum, "");
    EXPECT_EQ(windows_only->PublishedPatcher(build).Path, "");
  }
}

// The same text goes to two keys with opposite defaults. A recognised value gives the same result
// for both, so the pair true and false means that it was rejected and each default applied.
// Numbers are judged by being zero or not, so 0.0 is false and 1e3 true, while yes, 0x0 and $0 are
// not recognised.
TEST_F(RemoteOptionsTest, ConvertsBooleans) {
  struct Case {
    std::string value;
    bool allow;        // default true
    bool force_start;  // default false
  };
  const std::vector<Case> cases = {
      {"0", false, false},     {"false", false, false}, {"FALSE", false, false},
      {"FaLsE", false, false}, {"no", true, false},     {"yes", true, false},
      {"1", true, true},       {"true", true, true},    {"TRUE", true, true},
      {"-1", true, true},      {"2", true, true},       {"0.0", false, false},
      {"1.5", true, true},     {"+0", false, false},    {"1e3", true, true},
      {"", true, false},       {"0x0", true, false},    {"$0", true, false},
      {"1 2", true, false},    {".", true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("value \"" + row.value + "\"");
    const auto options =
        LoadText("[Main]\nallow=" + row.value + "\nForce_Start=" + row.value + "\n");
    EXPECT_EQ(options->Allow(), row.allow);
    EXPECT_EQ(options->ForceStart(), row.force_start);
  }
  // A missing key is the empty text.
  EXPECT_TRUE(LoadText("[Main]\n")->Allow());
}

// One text goes to clients, with default 0 and range 0 to 255, and to FragmentLimit, with default
// 50 and range 20 to 100. Out of range is clamped, unreadable falls back: 300 gives 255 and 100,
// but abc gives 0 and 50. Even a number of 23 digits is clamped according to its sign. $10 is hex
// for 16, which the limit raises to 20.
TEST_F(RemoteOptionsTest, ConvertsAndClampsNumbers) {
  struct Case {
    std::string value;
    int clients;
    int fragment_limit;
  };
  const std::vector<Case> cases = {
      {"", 0, 50},
      {"3", 3, 20},
      {"300", 255, 100},
      {"-1", 0, 20},
      {"255", 255, 100},
      {"+7", 7, 20},
      {"$10", 16, 20},
      {"$ff", 255, 100},
      {"$", 0, 50},
      {"-$10", 0, 50},
      {"abc", 0, 50},
      {"12abc", 0, 50},
      {"3.0", 0, 50},
      {"99999999999999999999999", 255, 100},
      {"-99999999999999999999999", 0, 20},
      {"75", 75, 75},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("value \"" + row.value + "\"");
    // FragmentLimit ends the text without a line break, so a last line that is not terminated is
    // covered too.
    const auto options =
        LoadText("[Stars]\nclients=" + row.value + "\n[Misc]\nFragmentLimit=" + row.value);
    EXPECT_EQ(options->StarCount(), row.clients);
    EXPECT_EQ(options->Stars.size(), static_cast<size_t>(row.clients));
    EXPECT_EQ(options->FragmentLimit(), row.fragment_limit);
  }
}

// 300 is cut to 255, so the last record is filled from client255_Name at index 254. Records
// without keys stay in the list with empty fields, which keeps positions in step with the numbers
// in the text.
TEST_F(RemoteOptionsTest, ClampedStarCountSizesStarsWithEmptyRecords) {
  const auto options = LoadText("[Stars]\nclients=300\nclient255_Name=last.dll\n");
  ASSERT_EQ(options->Stars.size(), 255u);
  EXPECT_EQ(options->Stars[254].Name, "last.dll");
  EXPECT_EQ(options->Stars[0].Sum, "");
}

// The booleans are set against their defaults and the limit to 30 instead of 50, so a name that
// failed to match would show.
TEST_F(RemoteOptionsTest, SectionAndKeyNamesIgnoreLetterCase) {
  const auto options = LoadText(
      "[MAIN]\nALLOW=false\nFILE_URL=http://a/\nforce_start=TRUE\n"
      "[patch]\nclientsum=AB\n"
      "[stars]\nCLIENTS=1\nCLIENT1_SUM=CD\nClient1_name=n\nclient1_PATH=p\n"
      "[MiSc]\nfragmentlimit=30\n");
  EXPECT_FALSE(options->Allow());
  EXPECT_EQ(options->FileURl(), "http://a/");
  EXPECT_TRUE(options->ForceStart());
  EXPECT_EQ(options->ClientSum(), "AB");
  ASSERT_EQ(options->Stars.size(), 1u);
  EXPECT_EQ(options->Stars[0].Sum, "CD");
  EXPECT_EQ(options->Stars[0].Name, "n");
  EXPECT_EQ(options->Stars[0].Path, "p");
  EXPECT_EQ(options->FragmentLimit(), 30);
}

// The first of two equal sections or keys counts, and a second [Main] is not merged into it.
// "[Patch" without its closing bracket is an ordinary line, so the allow=0 after it still belongs
// to Main. Control characters 01, 1F and 02 are trimmed at the ends, but 7F stays. That literal is
// split after \x1F because the f of file_url would otherwise be read as another hex digit.
TEST_F(RemoteOptionsTest, ReadsLinesAsWritten) {
  struct Case {
    std::string name;
    std::string text;
    bool allow;
    std::string file_url;
  };
  const std::vector<Case> cases = {
      {"Comment", "[Main]\n;allow=0\n; file_url=x\n", true, ""},
      {"IndentedComment", "[Main]\n \t ;allow=0\n", true, ""},
      {"BlanksAroundNameAndValue", "[Main]\n  file_url \t=  http://a/b c/ \t\n", true,
       "http://a/b c/"},
      {"ControlCharactersTrimmed",
       "[Main]\n\x01\x1F"
       "file_url=http://a/\x7F\x02\n",
       true, "http://a/\x7F"},
      {"QuotesKept", "[Main]\nfile_url=\"http://a/\"\n", true, "\"http://a/\""},
      {"EmptyFileUrl", "[Main]\nfile_url=\n", true, ""},
      {"BlankFileUrl", "[Main]\nfile_url=   \n", true, ""},
      {"ValueWithEquals", "[Main]\nfile_url=http://a/?x=1&y=2\n", true, "http://a/?x=1&y=2"},
      {"FirstMainCounts", "[Main]\nallow=1\n[Patch]\n[Main]\nallow=0\nfile_url=http://b/\n", true,
       ""},
      {"FirstEntryWins", "[Main]\nallow=0\nALLOW=1\nfile_url=1\nfile_url=2\n", false, "1"},
      {"LinesBeforeFirstSectionIgnored", "allow=0\nfile_url=x\n[Main]\n", true, ""},
      {"LineWithoutEqualsMatchesNothing", "[Main]\nallow\nfile_url\n", true, ""},
      {"SectionNameTrimmed", "[  Main \t]\nallow=0\n", false, ""},
      {"BracketsNeedBothEnds", "[Main]\n[Patch\nallow=0\n", false, ""},
      {"CrLineEnds", "[Main]\rallow=0\rfile_url=x\r", false, "x"},
      {"CrLfLineEnds", "[Main]\r\nallow=0\r\nfile_url=x\r\n", false, "x"},
      {"MixedLineEnds", "[Main]\n\r\n\rallow=0\n\rfile_url=x", false, "x"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto options = LoadText(row.text);
    EXPECT_EQ(options->Allow(), row.allow);
    EXPECT_EQ(options->FileURl(), row.file_url);
  }
}

// Writes the byte order mark, then each 16-bit unit as two bytes: U+20AC becomes AC 20 in
// little-endian order and 20 AC in big-endian. ASCII characters yield zero bytes, so the pairs are
// built from character lists, which keep them, and not from C strings.
std::string Utf16(const std::u16string& text, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += little ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// The same three lines must read alike in each encoding. In code page 1252 U+00E9 is E9 and U+20AC
// is 80. A mark left in front of [Main] would hide the section and with it allow=0, and a single
// leftover byte after UTF-16 text must not disturb the lines before it.
TEST_F(RemoteOptionsTest, ByteOrderMarkSelectsEncodingAndTextBecomesAnsi) {
  const std::u16string text = u"[Main]\r\npolicy_msg=Caf\u00E9 \u20AC \u4E2D\r\nallow=0\r\n";
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"Utf8",
       "\xEF\xBB\xBF[Main]\r\npolicy_msg=Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\r\n"
       "allow=0\r\n"},
      {"Utf16LittleEndian", Utf16(text, true)},
      {"Utf16BigEndian", Utf16(text, false)},
      {"Utf16OddTrailingByte", Utf16(text, true) + "\x41"},
      // Without a mark the bytes are ANSI already.
      {"Ansi", "[Main]\r\npolicy_msg=Caf\xE9 \x80 ?\r\nallow=0\r\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto options = LoadText(row.bytes);
    EXPECT_FALSE(options->Allow()) << "first section not recognised";
    // U+4E2D has no place in code page 1252.
    EXPECT_EQ(options->Policy_Msg(), "Caf\xE9 \x80 ?");
  }
}

// ReadSections lists Main and main as written, but a lookup in any letter case finds the first, so
// allow=1 is not seen. ReadSectionValues removes the blanks around the equals sign and keeps lines
// that have none; ReadSection returns just the names of lines that have one.
TEST_F(RemoteOptionsTest, MemIniReadsSectionsNamesAndValues) {
  MemoryStream stream(std::string(
      "[Main]\nallow = 0\nstray line\nfile_url=x\n[Patch]\n[main]\nallow=1\n[Empty]\nkey=\n"));
  const TMemIni ini(stream);

  Lines lines = {"stale"};
  ini.ReadSections(lines);
  EXPECT_EQ(lines, (Lines{"Main", "Patch", "main", "Empty"}));
  ini.ReadSectionValues("MAIN", lines);
  EXPECT_EQ(lines, (Lines{"allow=0", "stray line", "file_url=x"}));
  ini.ReadSection("main", lines);
  EXPECT_EQ(lines, (Lines{"allow", "file_url"}));
  ini.ReadSectionValues("Missing", lines);
  EXPECT_TRUE(lines.empty());
  // Filled again because the previous call left the list empty; a missing section must clear old
  // entries here too.
  lines = {"stale"};
  ini.ReadSection("Missing", lines);
  EXPECT_TRUE(lines.empty());

  // The default d stands in for a missing section, a missing key and a line without an equals
  // sign. A key with nothing after the sign exists, so it gives an empty string.
  EXPECT_EQ(ini.ReadString("Main", "ALLOW", "d"), "0");
  EXPECT_EQ(ini.ReadString("Main", "stray line", "d"), "d");
  EXPECT_EQ(ini.ReadString("Main", "missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("Missing", "allow", "d"), "d");
  EXPECT_EQ(ini.ReadString("Empty", "key", "d"), "");
}

TEST_F(RemoteOptionsTest, WritersChangeNothing) {
  MemoryStream stream(std::string("[Main]\nallow=0\n"));
  TMemIni ini(stream);
  ini.WriteString("Main", "allow", "1");
  ini.DeleteKey("Main", "allow");
  ini.EraseSection("Main");
  ini.UpdateFile();
  // A write that took effect would give 1 here, and a deleted key or erased section would give d.
  EXPECT_EQ(ini.ReadString("Main", "allow", "d"), "0");
  EXPECT_EQ(stream.data(), "[Main]\nallow=0\n");
}

}  // namespace
}  // namespace vask
