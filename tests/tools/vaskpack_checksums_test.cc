// Runs the real `vaskpack checksums` over a folder of patches: the file it
// writes is what the patcher reads back, names as the patch list gives them,
// and it leaves itself out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/checksums.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

TEST(VaskpackChecksumsTest, EveryFileOnceWithItsNameBelowTheFolder) {
  test::TempDir dir;
  // The list covers a large file, an empty one and one in a subfolder, whose name must come back
  // with a forward slash.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"0001.gpf", std::string(200000, 'p')},
      {"client.gpf", "MZ"},
      {"empty.rgz", ""},
      {"sub/0002.gpf", "second"},
  };
  for (const auto& [name, bytes] : files) dir.Write("patches/" + name, bytes);
  // The output lies inside the folder being summed, so the tool meets its own old file on the way.
  dir.Write("patches/checksums.txt", "an old file, replaced and left out");
  const test::ToolRun run = test::RunTool(
      VASKPACK_PATH, {"checksums", dir / "patches/checksums.txt", dir / "patches"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string text = dir.Read("patches/checksums.txt");
  // The lookups below would not notice a surplus or repeated line; the count does.
  EXPECT_EQ(test::Lines(text).size(), files.size()) << text;
  const TChecksums sums = TChecksums::Parse(text);
  // The expected sums come from the bytes in memory, not from the files on disk.
  for (const auto& [name, bytes] : files) EXPECT_EQ(sums.Find(name), Sha256::HexOf(bytes)) << name;
  EXPECT_FALSE(sums.Find("checksums.txt"));
  // No partly written output may stay behind after a success.
  EXPECT_FALSE(FileExists(dir / "patches/checksums.txt.part"));
}

// Wrong usage exits with 2, a failure in the work itself with 1. The three runs lack the folder
// argument, name a folder that does not exist, and name a folder as the output file.
TEST(VaskpackChecksumsTest, FailuresAreOneLine) {
  test::TempDir dir;
  dir.Write("patches/a.gpf", "a");
  test::ExpectOneLineError(test::RunTool(VASKPACK_PATH, {"checksums", dir / "out.txt"}, dir), 2,
                           "usage: vaskpack checksums OUT DIR");
  test::ExpectOneLineError(
      test::RunTool(VASKPACK_PATH, {"checksums", dir / "out.txt", dir / "none"}, dir), 1,
      "vaskpack: " + (dir / "none") + ": no such folder");
  test::ExpectOneLineError(
      test::RunTool(VASKPACK_PATH, {"checksums", dir / "patches", dir / "patches"}, dir), 1,
      "vaskpack: " + (dir / "patches") + ": is a folder");
  // The first two runs named this file as their output, and neither may leave one behind.
  EXPECT_FALSE(FileExists(dir / "out.txt"));
}

#endif

}  // namespace
}  // namespace vask
