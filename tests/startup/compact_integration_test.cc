// Archives kept compact after a run, as a player meets it: vaskpatcher-cli
// fetches two patches from a file:// server, one into data.grf (fragmented
// past the server's FragmentLimit), one into other.grf (not); stale.grf is
// fragmented too but no patch goes there. What each archive holds afterwards
// is compared with the same patches applied by the storage manager to a copy
// of the client folder, and with a compact copy of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "pipeline/compact_module.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/grf_repack.h"
#include "storage/storage_grf.h"
#include "storage/storage_manager.h"
#include "support/case_name.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Text of about `size` bytes that differs for every `seed`.
std::string Text(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += std::to_string(random() % 100000) + ' ';
  return text;
}

std::string EntryName(int i) { return "data\\base\\" + std::to_string(i) + ".txt"; }

// An archive of 40 entries; `deleted` of them deleted again in a later
// session, which leaves their room behind.
void WriteGrf(const std::string& path, uint32_t seed, int deleted) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.CreateNew(path, 0x200));
  for (int i = 0; i < 40; ++i) {
    MemoryStream data(Text(seed + static_cast<uint32_t>(i), 3000));
    ASSERT_TRUE(grf.Add(EntryName(i), data));
  }
  ASSERT_TRUE(grf.Save());
  for (int i = 0; i < deleted; ++i) ASSERT_TRUE(grf.Delete(std::string_view(EntryName(i))));
  ASSERT_TRUE(grf.Save());
}

std::string CompactCopyOf(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file) << file.message();
  if (!file) return {};
  TStorageGRF grf;
  EXPECT_TRUE(grf.OpenStream(std::move(file).value(), path));
  TStorageFileStream out(std::make_unique<MemoryStream>());
  EXPECT_TRUE(grf.WriteCompactCopy(out)) << StorageErrorName(grf.LastError());
  std::string bytes;
  EXPECT_TRUE(out.SeekTo(0) && out.ReadRest(bytes));
  return bytes;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct RunCase {
  std::string name;
  // A folder where the repack's new file of data.grf would go.
  bool in_the_way;
  friend void PrintTo(const RunCase& row, std::ostream* os) { *os << row.name; }
};

class CompactThreadedIntegrationTest : public test::CliFixture,
                                       public testing::WithParamInterface<RunCase> {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    const std::string root = "file://" + server_.path();
    WriteArchive("skin.conf",
                 {{"config.ini", "[Config:Main]\nRootURL='" + root +
                                     "' RemoteConfigFile='remote.ini' "
                                     "StatusFile='state.dat' DefaultGRF='data.grf'\n"}});
    server_.Write("remote.ini", "[Main]\nallow=true\nfile_url=" + root +
                                    "\n[Patch]\nPatchList=list.txt\n[Misc]\nFragmentLimit=30\n");
    server_.Write("list.txt", "1 0001.gpf\n2 0002.gpf\n");
    MakePatch("0001.gpf", 1, {});
    MakePatch("0002.gpf", 2, {"--target-grf", "other.grf"});

    WriteGrf(client_ / "data.grf", 100, 30);
    WriteGrf(client_ / "other.grf", 200, 0);
    WriteGrf(client_ / "stale.grf", 300, 30);
    stale_ = client_.Read("stale.grf");
    // The patches as the storage manager merges them, into a copy.
    for (const char* name : {"data.grf", "other.grf"}) merged_.Write(name, client_.Read(name));
    TStorageManager manager("data.grf", merged_.path());
    for (const char* patch : {"0001.gpf", "0002.gpf"}) {
      ASSERT_TRUE(manager.PatchFile(server_ / patch)) << manager.ErrorDetail();
    }
    // What the case is about: both archives past the limit, but one of them
    // left alone by the run; the other changed one below it.
    for (const auto& [path, past] : {std::pair{merged_ / "data.grf", true},
                                     {merged_ / "other.grf", false},
                                     {client_ / "stale.grf", true}}) {
      const Result<TArchiveRoom> room = MeasureArchiveRoom(path);
      ASSERT_TRUE(room) << room.message();
      ASSERT_EQ(room->Exceeds(30), past) << path;
      ASSERT_GT(room->Unreferenced, 0u) << path;
    }
  }

  // Three new entries and one replaced.
  void MakePatch(const std::string& name, uint32_t seed, const std::vector<std::string>& options) {
    const std::string tree = "tree-" + name + "/";
    scratch_.Write(tree + "data/base/39.txt", Text(1000 * seed, 2500));
    for (int i = 0; i < 3; ++i) {
      scratch_.Write(tree + "data/new/" + std::to_string(i) + ".txt",
                     Text(1000 * seed + 1 + static_cast<uint32_t>(i), 2000));
    }
    std::vector<std::string> args = {"patch", "make", server_ / name, scratch_ / tree};
    args.insert(args.end(), options.begin(), options.end());
    const test::ToolRun made = test::RunTool(VASKPACK_PATH, args, scratch_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  test::TempDir server_;
  test::TempDir merged_;
  std::string stale_;
};

TEST_P(CompactThreadedIntegrationTest, RepacksOnlyTheArchivesTheRunChangedPastTheLimit) {
  if (GetParam().in_the_way) {
    ASSERT_TRUE(CreateDirectories(client_ / "data.grf.vaskrepack"));
  }
  const test::ToolRun run = CliWithSkin({});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const std::string merged = merged_.Read("data.grf");
  const std::string data = client_.Read("data.grf");
  if (GetParam().in_the_way) {
    EXPECT_TRUE(data == merged) << "left as the merge left it";
    EXPECT_TRUE(DirectoryExists(client_ / "data.grf.vaskrepack"));
    EXPECT_NE(run.err.find("data.grf.vaskrepack"), std::string::npos) << run.err;
  } else {
    EXPECT_LT(data.size(), merged.size());
    EXPECT_TRUE(data == CompactCopyOf(merged_ / "data.grf")) << "as a fresh compact copy";
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), test::ReadGrf(merged_ / "data.grf"));
  EXPECT_TRUE(client_.Read("other.grf") == merged_.Read("other.grf")) << "below its limit";
  EXPECT_TRUE(client_.Read("stale.grf") == stale_) << "not changed by the run";

  const std::vector<std::string> lines = test::Lines(run.out);
  EXPECT_TRUE(HasLine(lines, "data.grf needs repacking")) << run.out;
  EXPECT_TRUE(HasLine(lines, "Repacking data.grf...")) << run.out;
  EXPECT_EQ(HasLine(lines, RepackFailedText("data.grf")), GetParam().in_the_way) << run.out;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("other.grf"), std::string::npos) << line;
    EXPECT_EQ(line.find("stale.grf"), std::string::npos) << line;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Done");

  std::vector<std::string> files = {"data.grf", "other.grf", "stale.grf", "state.dat"};
  if (GetParam().in_the_way) files.insert(files.begin() + 1, "data.grf.vaskrepack");
  EXPECT_EQ(test::Listing(client_.path()), files);
}

INSTANTIATE_TEST_SUITE_P(Runs, CompactThreadedIntegrationTest,
                         testing::Values(RunCase{"NothingInTheWay", false},
                                         RunCase{"AFolderWhereTheNewFileGoes", true}),
                         test::CaseName());

}  // namespace
}  // namespace vask
