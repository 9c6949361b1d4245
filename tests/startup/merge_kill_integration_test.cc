// The patcher killed while it merges, as a player meets it (a power cut,
// the task manager, a crash): vaskpatcher-cli, fetching a patch from a
// file:// server and merging it, gets SIGKILL at random moments. Whatever
// moment it was, the archive must open, every entry must read back as
// before the merge or as after it, a patch number stored must mean the
// patch is all there, and running again must give exactly the result of an
// uninterrupted run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "support/grf_contents.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {
namespace {

using test::GrfContents;
using test::ReadGrf;

// Text of about `size` bytes that differs for every `seed`, and compresses
// only somewhat.
std::string Text(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += std::to_string(random() % 100000) + ' ';
  return text;
}

class MergeKillThreadedIntegrationTest : public test::CliFixture {
 protected:
  static constexpr int kBaseEntries = 300;
  static constexpr int kReplaced = 100;
  static constexpr int kNewEntries = 1500;
  static constexpr int kKills = 12;

  void SetUp() override {
    CliFixture::SetUp();
    // The archive before the merge: 300 entries.
    {
      TStorageGRF grf;
      ASSERT_TRUE(grf.Open(scratch_ / "base.grf"));
      for (int i = 0; i < kBaseEntries; ++i) {
        MemoryStream data(Text(static_cast<uint32_t>(i), 2000 + (i % 7) * 300));
        ASSERT_TRUE(grf.Add("data\\base\\" + std::to_string(i) + ".txt", data));
      }
      ASSERT_TRUE(grf.Save());
    }
    WriteArchive("skin.conf",
                 {{"config.ini", "[Config:Main]\nRootURL='" + Root() +
                                     "' RemoteConfigFile='remote.ini' "
                                     "StatusFile='state.dat' DefaultGRF='data.grf'\n"}});
  }

  // A patch into data.grf: 100 of the base entries replaced (round
  // `round` of replacements), and 1,500 new ones.
  void MakePatch(const std::string& name, int round) {
    const std::string tree = scratch_ / ("tree-" + name);
    for (int i = 0; i < kReplaced; ++i) {
      scratch_.Write("tree-" + name + "/data/base/" + std::to_string(i) + ".txt",
                     Text(static_cast<uint32_t>(100000 * round + i), 1500));
    }
    for (int i = 0; i < kNewEntries; ++i) {
      scratch_.Write("tree-" + name + "/data/new/" + std::to_string(i) + ".txt",
                     Text(static_cast<uint32_t>(900000 + 10000 * round + i), 800));
    }
    const test::ToolRun made =
        test::RunTool(VASKPACK_PATH, {"patch", "make", server_ / name, tree}, scratch_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // The server publishes `patches` (in list order, numbered from 1).
  void Publish(const std::vector<std::string>& patches) {
    std::string list;
    for (size_t i = 0; i < patches.size(); ++i) {
      list += std::to_string(i + 1) + " " + patches[i] + "\n";
    }
    server_.Write("list.txt", list);
    server_.Write("remote.ini",
                  "[Main]\nallow=true\nfile_url=" + Root() + "\n[Patch]\nPatchList=list.txt\n");
  }

  std::string Root() const { return "file://" + server_.path(); }

  std::vector<std::string> CliArgs() const {
    return {VASKPATCHER_CLI_PATH, "--config",     scratch_ / "skin.conf",
            "--client-dir",       client_.path(), "--quiet"};
  }

  // Starts the patcher, kills it after `delay` (unless it ended before).
  void RunAndKill(std::chrono::microseconds delay) {
    std::vector<std::string> args = CliArgs();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  // How long an uninterrupted run of what is in the client folder takes,
  // and the archive it leaves.
  std::chrono::microseconds TimeWholeRun(GrfContents& after) {
    const auto start = std::chrono::steady_clock::now();
    const test::ToolRun run = Cli(Tail(CliArgs()));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    after = ReadGrf(client_ / "data.grf");
    return took;
  }

  static std::vector<std::string> Tail(std::vector<std::string> args) {
    args.erase(args.begin());
    return args;
  }

  // Kills the merge of the last published patch into `start` (the archive
  // bytes) at 12 random moments, and checks each time what is left.
  void KillAtRandomMoments(const std::string& start, uint32_t patch_number) {
    const GrfContents before = [&] {
      client_.Write("data.grf", start);
      return ReadGrf(client_ / "data.grf");
    }();
    DeleteFile(client_ / "state.dat");
    if (patch_number > 1) TDatabase(client_ / "state.dat").SetPatchID(patch_number - 1);
    GrfContents after;
    client_.Write("data.grf", start);
    const std::chrono::microseconds whole = TimeWholeRun(after);
    ASSERT_NE(after, before);
    ASSERT_EQ(TDatabase(client_ / "state.dat").GetPatchID(), patch_number);

    std::mt19937 random(20261216 + patch_number);
    for (int kill = 0; kill < kKills; ++kill) {
      const auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " +
                   std::to_string(whole.count()));
      client_.Write("data.grf", start);
      DeleteFile(client_ / "state.dat");
      if (patch_number > 1) TDatabase(client_ / "state.dat").SetPatchID(patch_number - 1);
      RunAndKill(delay);

      const GrfContents left = ReadGrf(client_ / "data.grf");
      for (const auto& [name, bytes] : left) {
        const auto old = before.find(name);
        const bool as_before = old != before.end() && old->second == bytes;
        const auto now = after.find(name);
        const bool as_after = now != after.end() && now->second == bytes;
        EXPECT_TRUE(as_before || as_after) << name << " reads back as neither";
      }
      for (const auto& [name, bytes] : before) {
        if (after.contains(name)) {
          EXPECT_EQ(left.count(name), 1u) << name << " is gone";
        }
      }
      const uint32_t stored = TDatabase(client_ / "state.dat").GetPatchID();
      if (stored == patch_number) {
        EXPECT_EQ(left, after) << "the number is stored but the patch is not all there";
      }
      // The next start finishes the job exactly.
      const test::ToolRun again = Cli(Tail(CliArgs()));
      EXPECT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(ReadGrf(client_ / "data.grf"), after);
      EXPECT_EQ(TDatabase(client_ / "state.dat").GetPatchID(), patch_number);
    }
  }

  test::TempDir server_;
};

TEST_F(MergeKillThreadedIntegrationTest, AMergeIntoAnArchiveKilledAnywhereDamagesNothing) {
  MakePatch("0001.gpf", 1);
  Publish({"0001.gpf"});
  KillAtRandomMoments(scratch_.Read("base.grf"), 1);
}

TEST_F(MergeKillThreadedIntegrationTest, ReplacingTheSameEntriesTwiceKilledAnywhereDamagesNothing) {
  MakePatch("0001.gpf", 1);
  MakePatch("0002.gpf", 2);
  // The first patch applied whole, then the second one killed.
  Publish({"0001.gpf"});
  client_.Write("data.grf", scratch_.Read("base.grf"));
  ASSERT_EQ(Cli(Tail(CliArgs())).exit_code, 0);
  const std::string after_first = client_.Read("data.grf");
  Publish({"0001.gpf", "0002.gpf"});
  KillAtRandomMoments(after_first, 2);
}

}  // namespace
}  // namespace vask
