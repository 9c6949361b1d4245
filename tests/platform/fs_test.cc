#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/locale.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

TEST(FsTest, BackslashPathsReachTheDisk) {
  test::TempDir dir;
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
  EXPECT_FALSE(CopyFile(dir / "one.txt", dir / "two.txt", false).ok());
  ASSERT_TRUE(CopyFile(dir / "one.txt", dir / "two.txt", true).ok());
  EXPECT_EQ(dir.Read("two.txt"), "1");
  EXPECT_FALSE(CopyFile(dir / "none.txt", dir / "three.txt", true).ok());
  ASSERT_TRUE(RenameFile(dir / "two.txt", dir / "one.txt").ok());
  ASSERT_TRUE(CreateDirectories(dir / "sub"));

  auto entries = ListDirectory(dir.path());
  ASSERT_TRUE(entries);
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
  EXPECT_EQ(GetCurrentDir().back(), '/');
  EXPECT_TRUE(FileExists(ExecutablePath()));
  ASSERT_TRUE(SetCurrentDir(before));
  EXPECT_FALSE(SetCurrentDir(dir / "missing"));
}

TEST(FsTest, NamesInTheAnsiCodePageBecomeUtf8OnDisk) {
  SetAnsiCodePage(949);
  test::TempDir dir;
  const std::string korean = "\xBE\xC8\xB3\xE7.txt";  // "안녕.txt" in CP949
  dir.Write("\xEC\x95\x88\xEB\x85\x95.txt", "hi");    // the same name in UTF-8
  EXPECT_TRUE(FileExists(dir.path() + korean));
  auto entries = ListDirectory(dir.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, korean);
  SetAnsiCodePage(0);
}

TEST(EnsureFileFolderTest, CreatesEveryMissingLevel) {
  test::TempDir dir;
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
