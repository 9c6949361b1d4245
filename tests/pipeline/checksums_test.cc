// The checksum file: what sha256sum writes is read back, what is no checksum
// line is passed over, and the tool's own lines match sha256sum's.
#include "pipeline/checksums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ChecksumsTest, ReadsTheLinesSha256sumWritesAndSkipsTheRest) {
  const std::string lines[] = {
      kA + "  0001.gpf\n",  // text mode
      // binary mode, upper-case digits, a Windows line end
      "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF *client.gpf\r\n",
      kA + "  ./sub/0002.rgz\n",                   // as `sha256sum ./*` gives it
      "\\" + kB + "  back\\\\slash\\nline.gpf\n",  // an escaped name
      "# a comment\n\n",
      kA.substr(1) + "  short.gpf\n",                      // 63 digits
      std::string(63, 'a') + "g  nothex.gpf\n",            // not hex at the end
      "g" + std::string(63, 'a') + "  nothexfirst.gpf\n",  // nor at the start
      kA.substr(0, 30) + "x" + kA.substr(31) + "  nothexinside.gpf\n",
      kA + " onespace.gpf\n",  // one blank only
      kB + "  my patch.gpf",   // no final line end
  };
  std::string text;
  for (const std::string& line : lines) text += line;
  const TChecksums sums = TChecksums::Parse(text);
  const struct {
    std::string name;
    std::optional<std::string> hash;
  } cases[] = {
      {"0001.gpf", kA},
      {"client.gpf", kB},
      {"sub/0002.rgz", kA},
      {"back\\slash\nline.gpf", kB},
      {"my patch.gpf", kB},
      {"short.gpf", std::nullopt},
      {"nothex.gpf", std::nullopt},
      {"nothexfirst.gpf", std::nullopt},
      {"nothexinside.gpf", std::nullopt},
      {"onespace.gpf", std::nullopt},
      {"0001.GPF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sums.Find(c.name), c.hash);
  }
  EXPECT_EQ(sums.size(), 5u);
}

TEST(ChecksumsTest, OurLinesAreSha256sumsLines) {
  EXPECT_EQ(ChecksumLine(kA, "0001.gpf"), kA + "  0001.gpf\n");
  EXPECT_EQ(ChecksumLine(kA, "a\\b\nc"), "\\" + kA + "  a\\\\b\\nc\n");
  // Every character the file escapes comes back: backslash, line feed and
  // carriage return (which a reader splitting lines would lose).
  EXPECT_EQ(ChecksumLine(kA, "a\rb"), "\\" + kA + "  a\\rb\n");
  for (const std::string& name : {std::string("plain.gpf"), std::string("odd\\name\n.gpf"),
                                  std::string("cr\rname.gpf"), std::string("all\\\r\n.gpf")}) {
    const TChecksums back = TChecksums::Parse(ChecksumLine(kB, name));
    EXPECT_EQ(back.Find(name), kB) << name;
  }
}

#ifndef _WIN32
TEST(ChecksumsTest, WhatSha256sumWroteForRealFilesIsOurHash) {
  if (std::system("sha256sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum";
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"0001.gpf", std::string(100000, 'x')}, {"empty.gpf", ""}, {"odd\\name.gpf", "odd"}};
  for (const auto& [name, bytes] : files) dir.Write("patches/" + name, bytes);
  const std::string command =
      "cd '" + dir / "patches" + "' && sha256sum -- * > '" + dir / "sums.txt" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const TChecksums sums = TChecksums::Parse(dir.Read("sums.txt"));
  for (const auto& [name, bytes] : files) EXPECT_EQ(sums.Find(name), Sha256::HexOf(bytes)) << name;
}
#endif

}  // namespace
}  // namespace vask
