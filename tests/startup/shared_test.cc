/*
 * Pins down the edge cases of the start-up helpers: size formatting, splitting text, reading the
 * old status file and creating folders. The first two are checked with tables of values, the
 * others against real files in a temporary folder. Failure cases also check that the caller's
 * number and existing files stay untouched.
 */
#include "startup/shared.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

TEST(FormatByteSizeTest, WholeUnitsOf1024) {
  // Sizes are cut down, not rounded: 1536 is one and a half KiB but gives 1, and the largest
  // 32-bit value, one byte short of 4 GiB, gives 3.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 B"},         {1023, "1023 B"},         {1024, "1 KiB"},       {1536, "1 KiB"},
      {5242880, "5 MiB"}, {1073741823, "1023 MiB"}, {1073741824, "1 GiB"}, {4294967295u, "3 GiB"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatByteSize(value), text) << value;
}

struct SplitCase {
  const char* name;
  char separator;
  const char* text;
  // The most parts to produce, the last one keeping any further separators; 0 means no limit.
  uint16_t limit;
  std::vector<std::string> parts;
};

class SplitByCharTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitByCharTest, Parts) {
  const SplitCase& c = GetParam();
  std::vector<std::string> list = {"kept"};
  SplitByChar(c.separator, c.text, list, c.limit);
  std::vector<std::string> expected = {"kept"};
  expected.insert(expected.end(), c.parts.begin(), c.parts.end());
  EXPECT_EQ(list, expected) << "parts are appended to what the list held";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitByCharTest,
    testing::Values(
        SplitCase{"NumberAndNameWithBlanks", ' ', "12 my patch.gpf", 2, {"12", "my patch.gpf"}},
        SplitCase{"NoSeparator", ' ', "single", 2, {"single"}},
        SplitCase{"EmptyText", ' ', "", 2, {}},
        SplitCase{"NoLimitKeepsEmptyParts", ',', "a,,b,", 0, {"a", "", "b", ""}},
        SplitCase{"LimitOneIsTheWholeText", ' ', "a b c", 1, {"a b c"}},
        SplitCase{"OnlySeparator", ' ', " ", 0, {"", ""}}),
    test::CaseName());

TEST(ImportOldStatusFileTest, ReadsTheNumberOfAnAceFile) {
  test::TempDir dir;
  // The explicit length 4 keeps the zero byte inside the literal. Read lowest byte first, 2A 01 00
  // 80 is 0x8000012A, whose set top bit also shows that the full unsigned range survives.
  dir.Write("ok.dat",
            std::string("ACE") + std::string(8, '\0') + std::string("\x2A\x01\x00\x80", 4));
  dir.Write("other.dat", std::string("ACF") + std::string(12, '\0'));
  // 3 + 9 = 12 bytes: the signature matches, but the number would need bytes 11 to 14.
  dir.Write("short.dat", std::string("ACE") + std::string(9, '\0'));

  uint32_t id = 7;
  EXPECT_TRUE(ImportOldStatusFile(dir / "ok.dat", id));
  EXPECT_EQ(id, 0x8000012Au);
  for (const char* name : {"other.dat", "short.dat", "missing.dat"}) {
    id = 7;
    EXPECT_FALSE(ImportOldStatusFile(dir / name, id)) << name;
    EXPECT_EQ(id, 7u) << name << ": the number is left alone";
  }
  EXPECT_TRUE(FileExists(dir / "other.dat")) << "the file stays";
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
