/*
 * Exercises the file system layer on real temporary folders: both kinds of separator, creating,
 * copying, renaming, deleting and listing, the current folder, names in an ANSI code page, and
 * finding names whatever their case. Each test fills a TempDir, calls the functions and checks
 * what they return or what is on disk afterwards. The code page and the current folder belong to
 * the whole process, so a test that changes one sets it back: code page 0 drops the override, and
 * the earlier folder is saved before the change.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/locale.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

TEST(FsTest, BackslashPathsReachTheDisk) {
  test::TempDir dir;
  // Mixed separators and a trailing one in a single call: three missing levels have to be made,
  // and the empty part after the last backslash must do no harm.
  ASSERT_TRUE(CreateDirectories(dir.path() + "a\\b/c\\"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  EXPECT_TRUE(CreateDirectories(dir / "a\\b")) << "existing folders are fine";
  dir.Write("a/b/c/f.txt", "x");
  EXPECT_TRUE(FileExists(dir.path() + "a\\b\\c\\f.txt"));
  EXPECT_FALSE(FileExists(dir / "a")) << "a folder is not a file";
  EXPECT_FALSE(DirectoryExists(dir / "a/b/c/f.txt"));
  dir.Write("blocker", "");
  EXPECT_FALSE(CreateDirectories(dir / "blocker/sub")) << "a file in the way";
}

TEST(FsTest, CopyRenameDeleteAndList) {
  test::TempDir dir;
  dir.Write("one.txt", "1");
  dir.Write("two.txt", "2");
  // The last argument says whether an existing target may be replaced. two.txt exists, so false
  // must fail and leave the copy to the next call.
  EXPECT_FALSE(CopyFile(dir / "one.txt", dir / "two.txt", false).ok());
  ASSERT_TRUE(CopyFile(dir / "one.txt", dir / "two.txt", true).ok());
  EXPECT_EQ(dir.Read("two.txt"), "1");
  EXPECT_FALSE(CopyFile(dir / "none.txt", dir / "three.txt", true).ok());
  // Renaming onto an existing name replaces it, so of the two files only one.txt is left for the
  // listing below.
  ASSERT_TRUE(RenameFile(dir / "two.txt", dir / "one.txt").ok());
  ASSERT_TRUE(CreateDirectories(dir / "sub"));

  auto entries = ListDirectory(dir.path());
  ASSERT_TRUE(entries);
  // The listing is sorted before comparing, so no order is demanded of ListDirectory. The exact
  // comparison also shows that "." and ".." are not among the entries.
  std::vector<std::pair<std::string, bool>> seen;
  for (const DirEntry& e : *entries) seen.emplace_back(e.name, e.is_directory);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"one.txt", false}, {"sub", true}}));

  EXPECT_TRUE(DeleteFile(dir / "one.txt"));
  EXPECT_FALSE(DeleteFile(dir / "one.txt"));
  EXPECT_FALSE(ListDirectory(dir / "missing"));
}

TEST(FsTest, CurrentFolderAndExecutable) {
  test::TempDir dir;
  const std::string before = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(dir.path()));
#ifdef _WIN32
  EXPECT_EQ(GetCurrentDir().back(), '\\');
#else
  EXPECT_EQ(GetCurrentDir().back(), '/');
#endif
  // Asked after the folder has changed, so a path relative to the starting folder would not be
  // found here.
  EXPECT_TRUE(FileExists(ExecutablePath()));
  ASSERT_TRUE(SetCurrentDir(before));
  EXPECT_FALSE(SetCurrentDir(dir / "missing"));
}

TEST(FsTest, NamesInTheAnsiCodePageBecomeUtf8OnDisk) {
  SetAnsiCodePage(949);
  test::TempDir dir;
  const std::string korean = "\xBE\xC8\xB3\xE7.txt";  // "안녕.txt" in CP949
  dir.Write("\xEC\x95\x88\xEB\x85\x95.txt", "hi");    // the same name in UTF-8
  // The name goes in as four CP949 bytes and has to reach the disk as the six UTF-8 bytes written
  // above; the listing must convert it back the other way.
  EXPECT_TRUE(FileExists(dir.path() + korean));
  auto entries = ListDirectory(dir.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, korean);
  SetAnsiCodePage(0);
}

// A client folder copied from Windows, names as its installer spelt them;
// the names on disk are UTF-8.
struct CaseRow {
  std::string name;
  unsigned code_page;
  std::string given;     // in the code page
  std::string resolved;  // what ResolveNameCase gives
  // What it gives on Windows, whose file system keeps the first of the
  // variants written and folds letters beyond ASCII, when that differs
  // from `resolved` by more than the separators.
  std::string on_windows{};
};

class ResolveNameCaseTest : public testing::TestWithParam<CaseRow> {
 protected:
  void SetUp() override {
    // Several names differ only in case: three spellings of readme.txt, two of exact.txt, and the
    // folders Sub and SUB with a different file in each.
    for (const char* file :
         {"Data/Texture/Old.bmp", "Ragexe.EXE", "variants/Readme.txt", "variants/README.txt",
          "variants/readme.TXT", "variants/exact.txt", "variants/EXACT.txt", "multi/Sub/a.txt",
          "multi/SUB/b.txt", "\xC3\x84rger.txt", "\xE3\x82\xBD/X.txt", "\xE3\x82\xA2.txt"}) {
      dir_.Write(file, "x");
    }
    SetAnsiCodePage(GetParam().code_page);
  }
  void TearDown() override { SetAnsiCodePage(0); }
  test::TempDir dir_;
};

TEST_P(ResolveNameCaseTest, FindsWhatExistsAndKeepsWhatIsNew) {
  const std::string resolved = ResolveNameCase(dir_.path(), GetParam().given);
#ifdef _WIN32
  std::string expected =
      GetParam().on_windows.empty() ? GetParam().resolved : GetParam().on_windows;
  // A name that is returned just as given keeps its separators; a changed one is expected with
  // backslashes on Windows, so "DATA/texture/OLD.bmp" becomes "Data\Texture\Old.bmp".
  if (expected != GetParam().given) std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(resolved, expected);
#else
  EXPECT_EQ(resolved, GetParam().resolved);
#endif
  EXPECT_EQ(ResolveNameCase(dir_.path(), resolved), resolved) << "resolving again changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveNameCaseTest,
    testing::Values(
        CaseRow{"ExactStaysAsGiven", 1252, "Data\\Texture\\Old.bmp", "Data\\Texture\\Old.bmp"},
        CaseRow{"EveryComponentInAnotherCase", 1252, "data\\TEXTURE\\old.BMP",
                "Data/Texture/Old.bmp"},
        CaseRow{"ForwardSlashes", 1252, "DATA/texture/OLD.bmp", "Data/Texture/Old.bmp"},
        CaseRow{"FileInTheFolderItself", 1252, "ragexe.exe", "Ragexe.EXE"},
        CaseRow{"NewFileInExistingFolders", 1252, "data\\texture\\new.bmp", "Data/Texture/new.bmp"},
        CaseRow{"NewFoldersKeepTheGivenCase", 1252, "data\\Models\\Sub\\x.rsm",
                "Data/Models/Sub/x.rsm"},
        CaseRow{"NothingExists", 1252, "Nope\\x.txt", "Nope\\x.txt"},
        CaseRow{"ExactWinsAmongVariants", 1252, "variants\\EXACT.txt", "variants\\EXACT.txt",
                "variants\\exact.txt"},
        CaseRow{"OtherwiseTheSmallestInByteOrder", 1252, "variants\\readme.txt",
                "variants/README.txt", "variants\\Readme.txt"},
        CaseRow{"FolderVariantsFollowTheSameRule", 1252, "MULTI\\sub\\a.txt", "multi/SUB/a.txt",
                "multi\\Sub\\a.txt"},
        CaseRow{"AsciiFoldedBesideOtherLetters", 1252, "\xC4RGER.TXT", "\xC4rger.txt"},
        CaseRow{"OnlyAsciiIsFolded", 1252, "\xE4rger.txt", "\xE4rger.txt", "\xC4rger.txt"},
        // Shift-JIS: 0x83 0x5C is one character whose second byte reads as
        // "\\"; in 0x83 0x61 the second byte reads as "a" (0x83 0x41 is another
        // character, which must not match).
        CaseRow{"DoubleByteCharacterEndingInABackslash", 932, "\x83\x5C\\x.txt", "\x83\x5C/X.txt"},
        CaseRow{"DoubleByteCharactersAreNotFolded", 932, "\x83\x61.txt", "\x83\x61.txt"}),
    test::CaseName());

TEST(ResolveNameCaseFolderTest, EmptyFolderMeansTheCurrentOne) {
  test::TempDir dir;
  dir.Write("Data.grf", "x");
  const std::string before = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(dir.path()));
  EXPECT_EQ(ResolveNameCase("", "data.grf"), "Data.grf");
  // A folder that does not exist offers no names to match, so the given one comes back unchanged.
  EXPECT_EQ(ResolveNameCase(dir.path() + "missing/", "data.grf"), "data.grf");
  ASSERT_TRUE(SetCurrentDir(before));
}

TEST(EnsureFileFolderTest, CreatesEveryMissingLevel) {
  test::TempDir dir;
  // Only the part before the last separator is made into folders; store.dat itself must not
  // appear, neither as a file nor as a folder.
  EnsureFileFolder(dir.path() + "state/sub/store.dat");
  EXPECT_TRUE(DirectoryExists(dir / "state/sub"));
  EXPECT_FALSE(FileExists(dir / "state/sub/store.dat"));
  dir.Write("state/keep.txt", "x");
  EnsureFileFolder(dir.path() + "state\\other\\store.dat");
  EXPECT_TRUE(DirectoryExists(dir / "state/other"));
  EXPECT_EQ(dir.Read("state/keep.txt"), "x") << "existing folders are left as they are";
  EnsureFileFolder("no-folder-part.dat");  // nothing to create, nothing happens
}

}  // namespace
}  // namespace vask
