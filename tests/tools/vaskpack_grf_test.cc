// Runs the real `vaskpack grf` on archives in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "support/disk_full.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

class VaskpackGrfTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }

  // An archive written by the library, to check the tool against.
  std::string MakeArchive(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
    TStorageGRF grf;
    EXPECT_TRUE(grf.Open(dir_ / name));
    for (const auto& [entry, bytes] : entries) {
      MemoryStream data(bytes);
      EXPECT_TRUE(grf.Add(entry, data));
    }
    EXPECT_TRUE(grf.Save());
    return dir_ / name;
  }

  test::TempDir dir_;
};

TEST_F(VaskpackGrfTest, NewAddListCatDeleteVerify) {
  const std::string archive = dir_ / "data.grf";
  const ToolRun created = Vaskpack({"grf", "new", archive});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(dir_.Read("data.grf").size(), 62u);

  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  dir_.Write("in/bin.dat", binary);
  dir_.Write("in/text.txt", std::string(1000, 't'));
  const ToolRun added = Vaskpack({"grf", "add", archive, "data\\b.dat=" + dir_ / "in/bin.dat",
                                  "data\\a\\text.txt=" + dir_ / "in/text.txt"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out + added.err, "");

  std::string expected;
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.OpenStream(std::move(FileStream::OpenRead(archive)).value(), archive));
    for (const char* name : {"data\\a\\text.txt", "data\\b.dat"}) {
      const TGRFEntry* entry = TStorageGRF::Entry(grf.Files.GetObject(name));
      expected += std::string(name) + "\t" + std::to_string(entry->RealSize) + "\t" +
                  std::to_string(entry->CompressedSize) + "\t0x01\n";
    }
  }
  const ToolRun listed = Vaskpack({"grf", "list", archive});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, expected);
  EXPECT_EQ(listed.out.substr(0, 21), "data\\a\\text.txt\t1000\t");

  const ToolRun cat = Vaskpack({"grf", "cat", archive, "data\\b.dat"});
  EXPECT_EQ(cat.exit_code, 0);
  EXPECT_EQ(cat.out, binary);

  const ToolRun deleted = Vaskpack({"grf", "delete", archive, "data\\b.dat"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(Vaskpack({"grf", "list", archive}).out.find("b.dat"), std::string::npos);

  const ToolRun verified = Vaskpack({"grf", "verify", archive});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out, "1 files verified\n");
  EXPECT_EQ(verified.err, "");
}

TEST_F(VaskpackGrfTest, FailuresAreOneLineAndChangeNothing) {
  const std::string archive = MakeArchive("data.grf", {{"a.txt", "aaa"}});
  const std::string before = dir_.Read("data.grf");

  ExpectOneLineError(Vaskpack({"grf", "new", archive}), 1,
                     "vaskpack: " + archive + ": already exists");
  ExpectOneLineError(Vaskpack({"grf", "cat", archive, "b.txt"}), 1,
                     "vaskpack: " + archive + ": b.txt: not found");
  ExpectOneLineError(Vaskpack({"grf", "delete", archive, "a.txt", "b.txt"}), 1,
                     "vaskpack: " + archive + ": b.txt: not found");
  ExpectOneLineError(Vaskpack({"grf", "add", archive, "b.txt=" + dir_ / "missing.txt"}), 1,
                     "vaskpack: " + dir_ / "missing.txt" + ": not found");
  EXPECT_EQ(dir_.Read("data.grf"), before);

  dir_.Write("plain.txt", "no archive here");
  ExpectOneLineError(Vaskpack({"grf", "list", dir_ / "plain.txt"}), 1,
                     "vaskpack: " + dir_ / "plain.txt" + ": not a GRF archive");
  // Reading never creates an archive.
  EXPECT_EQ(Vaskpack({"grf", "list", dir_ / "missing.grf"}).exit_code, 1);
  EXPECT_FALSE(FileExists(dir_ / "missing.grf"));
  EXPECT_EQ(Vaskpack({"grf", "new", dir_ / "no/folder/x.grf"}).exit_code, 1);
}

#if defined(__linux__)
TEST_F(VaskpackGrfTest, AFullDiskIsOneLineWithTheArchiveAndTheReason) {
  const std::string archive = MakeArchive("data.grf", {{"a.txt", "aaa"}});
  std::string noise(256 * 1024, '\0');
  std::mt19937 random(4);
  for (char& c : noise) c = static_cast<char>(random());
  dir_.Write("in/big.bin", noise);
  const auto size = static_cast<rlim_t>(dir_.Read("data.grf").size());
  test::DiskFullAt disk(size + 1024);
  ExpectOneLineError(Vaskpack({"grf", "add", archive, "big.bin=" + dir_ / "in/big.bin"}), 1,
                     "vaskpack: " + archive + ": write error: File too large");
}
#endif

TEST_F(VaskpackGrfTest, VerifyReportsEveryDamagedEntry) {
  const std::string archive = MakeArchive("data.grf", {{"good.txt", "fine"},
                                                       {"bad1.txt", std::string(500, 'x')},
                                                       {"bad2.txt", std::string(700, 'y')}});
  std::string bytes = dir_.Read("data.grf");
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.OpenStream(std::make_unique<MemoryStream>(bytes), "memory"));
    for (const char* name : {"bad1.txt", "bad2.txt"}) {
      const TGRFEntry* entry = TStorageGRF::Entry(grf.Files.GetObject(name));
      bytes[entry->Offset + 2] ^= 0x55;  // inside the deflate data
    }
  }
  dir_.Write("data.grf", bytes);
  const ToolRun run = Vaskpack({"grf", "verify", archive});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(test::Lines(run.err),
            (std::vector<std::string>{"vaskpack: " + archive + ": bad1.txt: damaged data",
                                      "vaskpack: " + archive + ": bad2.txt: damaged data"}));
}

TEST_F(VaskpackGrfTest, UsageErrors) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"grf"},
                                             {"grf", "frob"},
                                             {"grf", "list"},
                                             {"grf", "cat", "a.grf"},
                                             {"grf", "add", "a.grf"},
                                             {"grf", "add", "a.grf", "no-equals-sign"},
                                             {"grf", "add", "a.grf", "=path"},
                                             {"grf", "delete", "a.grf"},
                                             {"grf", "verify", "a", "b"}}) {
    const ToolRun run = Vaskpack(words);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(words);
    EXPECT_EQ(run.err.rfind("usage: vaskpack grf", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  EXPECT_FALSE(FileExists(dir_ / "a.grf"));
}

TEST_F(VaskpackGrfTest, ListsArchivesOfOtherToolsWithoutWriting) {
  const std::string fixture = std::string(VASK_REAL_FIXTURES_DIR) + "/grflib-102-small.gpf";
  if (!FileExists(fixture)) GTEST_SKIP() << "no real archives";
  const ToolRun run = Vaskpack({"grf", "list", fixture});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "data\\lua files\t1372\t1097\t0x02\n"
            "data\\lua files\\datainfo\t1372\t1097\t0x02\n"
            "data\\lua files\\datainfo\\accessoryid.lub\t43611\t12054\t0x03\n"
            "data\\lua files\\datainfo\\accname.lub\t61867\t16659\t0x03\n");
  EXPECT_EQ(Vaskpack({"grf", "verify", fixture}).out, "2 files verified\n");
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
