// The patcher killed while it repacks an archive after a run (a power cut,
// the task manager, a crash): vaskpatcher-cli merges a small patch into a
// data.grf that half its room nothing refers to, repacks it, and gets
// SIGKILL at random moments of the repack, which the test finds by the new
// file appearing beside the archive. Whatever moment it was, the archive
// must open with every entry as the merge left it, and the next start must
// leave nothing of the killed repack behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "support/differences.h"
#include "support/grf_contents.h"
#include "support/quiet_child.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 10;
constexpr int kEntries = 48;
constexpr size_t kEntrySize = 512 * 1024;

class CompactKillThreadedIntegrationTest : public test::CliFixture {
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
    server_.Write("list.txt", "1 0001.gpf\n");
    scratch_.Write("tree/data/new.txt", "what the patch brings");
    const test::ToolRun made = test::RunTool(
        VASKPACK_PATH, {"patch", "make", server_ / "0001.gpf", scratch_ / "tree"}, scratch_);
    ASSERT_EQ(made.exit_code, 0) << made.err;

    // Every other entry deleted: half the file is room. The data is stored
    // as it is (it need not inflate), so the archive is quick to make.
    std::mt19937 random(5);
    TStorageGRF grf;
    ASSERT_TRUE(grf.CreateNew(scratch_ / "base.grf", 0x200));
    for (int i = 0; i < kEntries; ++i) {
      std::string bytes(kEntrySize, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      MemoryStream data(bytes);
      ASSERT_TRUE(grf.AddRaw("data\\" + std::to_string(i) + ".bin", data, kEntrySize));
    }
    ASSERT_TRUE(grf.Save());
    for (int i = 0; i < kEntries; i += 2) {
      ASSERT_TRUE(grf.Delete(std::string_view("data\\" + std::to_string(i) + ".bin")));
    }
    ASSERT_TRUE(grf.Save());
    grf.Close();
    base_ = scratch_.Read("base.grf");
  }

  // The client folder as it was before the run.
  void Restore() {
    for (const std::string& name : test::Listing(client_.path())) DeleteFile(client_ / name);
    client_.Write("data.grf", base_);
  }

  std::vector<std::string> Args() const {
    return {"--config", scratch_ / "skin.conf", "--client-dir", client_.path(), "--quiet"};
  }

  pid_t Start() {
    std::vector<std::string> args = Args();
    args.insert(args.begin(), VASKPATCHER_CLI_PATH);
    return test::StartQuiet(args);
  }

  // Waits until the repack's new file is there, or the program has ended
  // (its exit status then in `status`); true for the first.
  bool AwaitRepack(pid_t pid, int& status) const {
    const std::string repacking = client_ / "data.grf.vaskrepack";
    for (;;) {
      if (FileExists(repacking)) return true;
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  test::TempDir server_;
  std::string base_;
};

TEST_F(CompactKillThreadedIntegrationTest, ARepackKilledAnywhereLeavesAWorkingArchive) {
  // One whole run: what the archive holds after it, and about how long its
  // repack takes, from the new file's appearing to its taking the
  // archive's name.
  Restore();
  const pid_t whole = Start();
  int status = 0;
  ASSERT_TRUE(AwaitRepack(whole, status)) << "the run repacked nothing";
  const Clock::time_point began = Clock::now();
  while (FileExists(client_ / "data.grf.vaskrepack")) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto repack = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_LT(client_.Read("data.grf").size(), base_.size());
  const test::GrfStored after = test::ReadGrfStored(client_ / "data.grf");
  ASSERT_EQ(after.size(), size_t{kEntries / 2 + 1});

  std::mt19937 random(20260301);
  for (int kill = 0; kill < kKills; ++kill) {
    // Now and then a little after the new file took the archive's name.
    const auto delay = std::chrono::microseconds(random() % (repack.count() * 11 / 10 + 1));
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " us into a repack of about " +
                 std::to_string(repack.count()));
    Restore();
    const pid_t pid = Start();
    ASSERT_TRUE(AwaitRepack(pid, status)) << "the run repacked nothing";
    std::this_thread::sleep_for(delay);
    test::KillAndReap(pid);

    // The merge was whole before the repack began, and still is.
    const test::GrfStored left = test::ReadGrfStored(client_ / "data.grf");
    EXPECT_TRUE(left == after) << test::Differences(left, after);
    EXPECT_EQ(TDatabase(client_ / "state.dat").GetPatchID(), 1u);

    // The next start has nothing to patch and clears the new file away.
    const test::ToolRun again = Cli(Args());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    const test::GrfStored read_again = test::ReadGrfStored(client_ / "data.grf");
    EXPECT_TRUE(read_again == after) << test::Differences(read_again, after);
    EXPECT_EQ(test::Listing(client_.path()), (std::vector<std::string>{"data.grf", "state.dat"}));
  }
}

}  // namespace
}  // namespace vask
