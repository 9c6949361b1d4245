/*
 * Checks how configuration text turns into option records. Each test passes a text through
 * TModularEngine, builds TEmbedOptions from the parser and the client folder, and compares the
 * records for the main, window, music and miscellaneous sections. The music tests also touch the
 * disk, since a folder option is scanned while the options are built. The process's current folder
 * is shared state: the fixture moves it to a temporary client folder, loading must leave it there,
 * and it is put back after each test.
 */
#include "config/embed_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "config/modular_engine.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// The client folder is a fresh temporary folder, which is also the current
// folder, as it is at start-up. The process's current folder is put back.
class EmbedOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Remembered before the change, because TearDown runs even when the ASSERT below stops the
    // test.
    saved_cwd_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(client_.path()));
  }
  // Runs before client_ is destroyed, so the temporary folder is no longer the current one when it
  // goes.
  void TearDown() override { SetCurrentDir(saved_cwd_); }

  // The options read from `text`, which must parse.
  std::unique_ptr<TEmbedOptions> Load(const std::string& text) {
    // The parser and its stream end with this function, so the tests rely on the options having
    // taken over all they need while being built. Row() counts from zero, hence the + 1 in the
    // message.
    TModularEngine parser;
    MemoryStream stream(text);
    EXPECT_TRUE(parser.LoadFromStream(stream)) << "line " << parser.Row() + 1;
    return std::make_unique<TEmbedOptions>(parser, client_.path());
  }

  // A folder scan promises no order, so lists are sorted before they are compared.
  static std::vector<std::string> Sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  }

  test::TempDir client_;

 private:
  std::string saved_cwd_;
};

TEST_F(EmbedOptionsTest, MainKeysInAnyLetterCase) {
  auto options = Load(
      "[Config:Main]\n"
      "rooturl='http://example.com/patch/' REMOTECONFIGFILE='patch.ini'\n"
      "TimeOut=$FFFFFFFF StatusFile='state.dat' DefaultGrf='data.grf'\n"
      "ClientExe='game.exe' ClientParameter='-1 sakray' FinishOnConnectionFailure=true\n"
      "Unknown='ignored'\n");
  const TOptionsMain& main = options->Main;
  EXPECT_EQ(main.RootURL(), "http://example.com/patch/");
  EXPECT_EQ(main.RemoteConfigFile(), "patch.ini");
  // $ starts a hexadecimal number. The timeout is unsigned, so all bits set gives 4294967295 here
  // and not -1.
  EXPECT_EQ(main.TimeOut(), 4294967295u);
  EXPECT_EQ(main.StatusFile(), "state.dat");
  EXPECT_EQ(main.DefaultGRF(), "data.grf");
  EXPECT_EQ(main.ClientEXE(), "game.exe");
  EXPECT_EQ(main.ClientParameter(), "-1 sakray");
  EXPECT_TRUE(main.FinishOnConnectionFailure());

  options->Main.SetClientEXE("other.exe");
  // An empty text is a real value and replaces what the configuration had set.
  options->Main.SetClientParameter("");
  EXPECT_EQ(options->Main.ClientEXE(), "other.exe");
  EXPECT_EQ(options->Main.ClientParameter(), "");
}

TEST_F(EmbedOptionsTest, MissingSectionsLeaveRecordsAsCreated) {
  auto options = Load("[Config:Other]\nRootURL='x'\nVolume=50\n[Button:Start]\n");
  EXPECT_EQ(options->Main.RootURL(), "");
  EXPECT_EQ(options->Main.StatusFile(), "");
  EXPECT_EQ(options->Main.ClientEXE(), "");
  EXPECT_FALSE(options->Main.FinishOnConnectionFailure());
  EXPECT_FALSE(options->Window.AutoResize());
  // Without a BGM section the volume stays at 0, and the 50 in the foreign section is not picked
  // up. With a section but no Volume key it would be 2, as the volume cases show.
  EXPECT_EQ(options->BGM.Volume(), 0);
  EXPECT_TRUE(options->BGM.BGMList.empty());
  EXPECT_EQ(options->BGM.BGM(), "");
  EXPECT_EQ(options->Misc.Title(), "");
}

// The word before the colon must be Config. Main and Misc here belong to controls and must not
// fill the records of the same name, and controls placed in front must not hide a later Config
// section.
TEST_F(EmbedOptionsTest, OnlyConfigSectionsAreOptions) {
  auto from_button = Load("[Button:Main]\nRootURL='wrong'\n[Label:Misc]\nTitle='wrong'\n");
  EXPECT_EQ(from_button->Main.RootURL(), "");
  EXPECT_EQ(from_button->Misc.Title(), "");

  auto after_controls = Load(
      "[Button:Start]\nX=1\n[Label:Status]\n[ProgressBar:Total]\n"
      "[Config:Main]\nRootURL='right'\n");
  EXPECT_EQ(after_controls->Main.RootURL(), "right");
}

TEST_F(EmbedOptionsTest, WindowAndMisc) {
  auto options = Load(
      "[Config:Window]\nStyle='none' Background='images\\bg.jpg' DragHandling=true\n"
      "FadeOnDrag=1 Width=800 Height=600\n"
      "[Config:Misc]\nTitle='\xB0\xA1 Patcher' HideProgressBarWhenFinish=true\n");
  EXPECT_TRUE(options->Window.AutoResize());
  EXPECT_EQ(options->Window.Style(), "none");
  EXPECT_EQ(options->Window.Background(), "images\\bg.jpg");
  EXPECT_TRUE(options->Window.DragHandling());
  EXPECT_TRUE(options->Window.FadeOnDrag());
  EXPECT_EQ(options->Window.Width(), 0);  // no key sets the size
  EXPECT_EQ(options->Window.Height(), 0);
  // These two bytes are not valid UTF-8, so the title must pass through byte for byte without
  // conversion.
  EXPECT_EQ(options->Misc.Title(), "\xB0\xA1 Patcher");
  EXPECT_TRUE(options->Misc.HideProgressBarWhenFinish());
}

// --- Volume ---

struct VolumeCase {
  std::string name;
  std::string line;
  int volume;
  // Makes a failed case print its name rather than a dump of the object's bytes.
  friend void PrintTo(const VolumeCase& row, std::ostream* os) { *os << row.name; }
};

class EmbedOptionsVolumeTest : public EmbedOptionsTest,
                               public testing::WithParamInterface<VolumeCase> {};

TEST_P(EmbedOptionsVolumeTest, ClampsToTwoThroughHundred) {
  auto options = Load("[Config:BGM]\nLoop=true\n" + GetParam().line + "\n");
  EXPECT_EQ(options->BGM.Volume(), GetParam().volume);
  // The key before Volume must survive whatever the volume line holds, including no line at all.
  EXPECT_TRUE(options->BGM.Loop());
}

// 300 would become 44 if it were cut to eight bits before the limit was applied, so it must end at
// 100. $FFFFFFFF ends at 2 like the negative text, not at 100 as a huge unsigned number would.
INSTANTIATE_TEST_SUITE_P(EmbedOptionsTest, EmbedOptionsVolumeTest,
                         testing::Values(VolumeCase{"Absent", "", 2},
                                         VolumeCase{"Zero", "Volume=0", 2},
                                         VolumeCase{"One", "Volume=1", 2},
                                         VolumeCase{"Middle", "Volume=55", 55},
                                         VolumeCase{"Hundred", "Volume=100", 100},
                                         VolumeCase{"TooLoud", "Volume=250", 100},
                                         VolumeCase{"Beyond8Bits", "Volume=300", 100},
                                         VolumeCase{"NegativeText", "Volume='-7'", 2},
                                         VolumeCase{"AllBitsHex", "Volume=$FFFFFFFF", 2}),
                         test::CaseName());

// --- A single music file ---

struct FileCase {
  std::string name;
  std::string file;      // the value as written between the quotes
  std::string expected;  // "" for no entry; "@" stands for the client folder
  friend void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }
};

class EmbedOptionsFileTest : public EmbedOptionsTest,
                             public testing::WithParamInterface<FileCase> {};

// BGMFile() keeps the text as written, blanks and slashes included, while the play list gets the
// cleaned absolute path. No music file is created here, so a single file is listed without being
// looked for on disk.
TEST_P(EmbedOptionsFileTest, MakesThePathAbsolute) {
  auto options = Load("[Config:BGM]\nFile='" + GetParam().file + "'\n");
  EXPECT_EQ(options->BGM.BGMFile(), GetParam().file);
  std::string expected = GetParam().expected;
  // The folder's path already ends with a separator, so "@theme.mp3" needs nothing in between.
  if (!expected.empty() && expected[0] == '@') expected = client_.path() + expected.substr(1);
  if (expected.empty()) {
    EXPECT_TRUE(options->BGM.BGMList.empty());
    EXPECT_EQ(options->BGM.BGM(), "");
  } else {
    EXPECT_EQ(options->BGM.BGMList, std::vector<std::string>{expected});
    EXPECT_EQ(options->BGM.BGM(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EmbedOptionsTest, EmbedOptionsFileTest,
    testing::Values(
        FileCase{"RelativeWithForwardSlashes", "music/theme.mp3", "@music\\theme.mp3"},
        FileCase{"LeadingParentIsDropped", "..\\theme.mp3", "@theme.mp3"},
        FileCase{"ParentsInsideAreDropped", "music/../../x/theme.mp3", "@music\\x\\theme.mp3"},
        FileCase{"CurrentFolderIsDropped", "./theme.mp3", "@theme.mp3"},
        FileCase{"LeadingBackslashIsDropped", "\\music\\theme.mp3", "@music\\theme.mp3"},
        FileCase{"BlanksAndTabsTrimmed", "  theme.mp3\t ", "@theme.mp3"},
        FileCase{"DriveLetterStaysAbsolute", "C:\\Music\\theme.mp3", "C:\\Music\\theme.mp3"},
        FileCase{"OnlyParentsAddNothing", "..\\..\\.\\", ""},
        FileCase{"BackslashAloneAddsNothing", "\\", ""}, FileCase{"BlanksAddNothing", "   ", ""}),
    test::CaseName());

// --- A music folder ---

TEST_F(EmbedOptionsTest, FolderYieldsItsMusicFilesOnly) {
  // The extension counts in any letter case but needs its dot, so the file named mp3 is left out.
  // The folder d.wav is neither listed as music nor searched.
  client_.Write("music/a.MP3", "a");
  client_.Write("music/b.ogg", "b");
  client_.Write("music/c.txt", "c");
  client_.Write("music/e.wav", "e");
  client_.Write("music/mp3", "no extension");
  client_.Write("music/d.wav/inside.mp3", "a folder, not a file");
  client_.Write("single.mp3", "s");

  auto options = Load("[Config:BGM]\nFile='single.mp3' Directory=' /music/ ' Volume=40\n");
  const std::string base = client_.path() + "music\\";
  // single.mp3 exists but is absent from the list: once a folder is given, its files take the
  // place of the single file.
  EXPECT_EQ(Sorted(options->BGM.BGMList),
            (std::vector<std::string>{base + "a.MP3", base + "b.ogg", base + "e.wav"}));
  EXPECT_EQ(options->BGM.Directory(), "music\\");
  EXPECT_EQ(options->BGM.BGMFile(), "single.mp3");
  EXPECT_EQ(GetCurrentDir(), client_.path());

  // A fixed seed makes the draws repeatable. With three files, 300 draws are far more than enough
  // to meet each one, and the comparison also fails if anything outside the list is drawn.
  SeedRandom(7);
  std::set<std::string> drawn;
  for (int i = 0; i < 300; ++i) drawn.insert(options->BGM.BGM());
  EXPECT_EQ(drawn, std::set<std::string>(options->BGM.BGMList.begin(), options->BGM.BGMList.end()));
}

// A folder without music does not bring the single file back; the list stays empty and BGM()
// returns an empty text.
TEST_F(EmbedOptionsTest, FolderWithoutMusicLeavesNothing) {
  client_.Write("music/readme.txt", "x");
  auto options = Load("[Config:BGM]\nFile='single.mp3' Directory='music'\n");
  EXPECT_TRUE(options->BGM.BGMList.empty());
  EXPECT_EQ(options->BGM.BGM(), "");
}

// A folder that cannot be entered must not make the scan list whatever
// folder is current instead; the current folder still ends at the client's.
TEST_F(EmbedOptionsTest, UnusableFolderScansNothing) {
  test::TempDir elsewhere;
  elsewhere.Write("stray.mp3", "x");
  // The first name does not exist; the other two have nothing left once parent steps, dots and
  // separators are dropped.
  for (const char* directory : {"missing", "..\\.\\", "\\"}) {
    SCOPED_TRACE(directory);
    // Repeated in each round because loading moves the current folder to the client's. Only from
    // here would a scan that ignored the failed change find stray.mp3.
    ASSERT_TRUE(SetCurrentDir(elsewhere.path()));
    auto options =
        Load(std::string("[Config:BGM]\nFile='single.mp3' Directory='") + directory + "'\n");
    EXPECT_TRUE(options->BGM.BGMList.empty());
    EXPECT_EQ(GetCurrentDir(), client_.path());
  }
}

}  // namespace
}  // namespace vask
