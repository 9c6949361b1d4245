#include "pipeline/download_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vask {
namespace {

TEST(DownloadTempNameTest, HashesTheNameFromItsLastCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "a_0061.tmp"},
      {"ab", "a_62187F.tmp"},
      {"setup.gpf", "s_CFC9FEAC.tmp"},
      {"client.exe", "c_87FB6411.tmp"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DownloadTempName(name), expected) << name;
}

TEST(DownloadTempNameTest, PatchNamesKeepTheirFirstCharacterAndFourDigits) {
  EXPECT_EQ(PatchTempName("data/texture.gpf", 0x2A), "d_002A.tmp");
  EXPECT_EQ(PatchTempName("x.gpf", 65534), "x_FFFE.tmp");
}

TEST(FileCrc32Test, ChecksumsOfFilesAndTheirTexts) {
  test::TempDir dir;
  dir.Write("digits", "123456789");
  dir.Write("empty", "");
  dir.Write("big", std::string(200000, 'v'));  // more than one read block
  EXPECT_EQ(FileCrc32(dir / "digits"), 0xCBF43926u);
  EXPECT_EQ(FileCrc32(dir / "empty"), 0u);
  EXPECT_EQ(FileCrc32(dir / "missing"), 0u);
  EXPECT_EQ(FileCrc32(dir / "big"), 0x027589C5u);

  EXPECT_EQ(ChecksumText(0xABCD), "0000ABCD");
  EXPECT_TRUE(SameChecksum(0xCBF43926u, "cbf43926"));
  EXPECT_TRUE(SameChecksum(0xABCD, "0000abcd"));
  EXPECT_FALSE(SameChecksum(0xABCD, "ABCD"));
  EXPECT_FALSE(SameChecksum(0, ""));
}

}  // namespace
}  // namespace vask
