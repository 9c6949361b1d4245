// A repair killed at random moments (a power cut, the task manager): the
// real vaskpatcher-cli repairs a damaged client from a file:// server and
// gets SIGKILL. Whatever the moment, every file and every archive entry the
// manifest names must read back as before the repair or as the manifest
// says, every archive must open, a patch number stored must mean the repair
// is all there, and running again must make the client exactly the
// snapshot, with nothing of the repair left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "support/differences.h"
#include "support/grf_contents.h"
#include "support/quiet_child.h"

namespace vask {
namespace {

using test::Differences;
using Contents = std::map<std::string, std::string>;

constexpr uint32_t kSnapshotPatch = 12;
constexpr int kKills = 12;
constexpr const char* kArchives[] = {"data.grf", "rdata.grf"};

std::string Text(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += std::to_string(random() % 100000) + ' ';
  return text;
}

// Every file under `folder` but the state file.
Contents ReadTree(const test::TempDir& folder) {
  Contents tree;
  const std::filesystem::path root(folder.path());
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().lexically_relative(root).generic_string();
    if (name != "state.dat") tree[name] = folder.Read(name);
  }
  return tree;
}

void PutTree(const test::TempDir& folder, const Contents& tree) {
  for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
    std::filesystem::remove_all(item.path());
  }
  for (const auto& [name, bytes] : tree) folder.Write(name, bytes);
}

// What the checks compare: loose files by name, and "ARCHIVE: ENTRY" for
// every entry of the two archives, plain.
Contents ReadClient(const test::TempDir& client) {
  Contents all;
  for (const auto& [name, bytes] : ReadTree(client)) {
    if (name != kArchives[0] && name != kArchives[1]) all[name] = bytes;
  }
  // An archive cut short before the repair may still be so: it has no
  // entries to compare.
  for (const char* archive : kArchives) {
    auto file = FileStream::OpenRead(client / archive);
    TStorageGRF grf;
    if (!file || !grf.OpenStream(std::move(file).value(), client / archive)) continue;
    grf.Close();
    for (const auto& [name, bytes] : test::ReadGrf(client / archive)) {
      all[std::string(archive) + ": " + name] = bytes;
    }
  }
  return all;
}

class RepairKillThreadedIntegrationTest : public test::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    // The operator's client; the player's differs in half of everything.
    Contents data;
    Contents damaged_data;
    for (int i = 0; i < 400; ++i) {
      const std::string name = "data\\" + std::to_string(i) + ".txt";
      data[name] = Text(static_cast<uint32_t>(i), 1500);
      if (i % 2 == 0)
        damaged_data[name] = (i % 4 == 0) ? Text(static_cast<uint32_t>(i + 7), 900) : data[name];
    }
    for (int i = 0; i < 60; ++i) {
      const std::string name = "files/" + std::to_string(i) + ".dat";
      operator_.Write(name, Text(static_cast<uint32_t>(5000 + i), 20000));
      if (i % 3 == 1) player_[name] = operator_.Read(name);
      if (i % 3 == 2) player_[name] = Text(static_cast<uint32_t>(6000 + i), 20000);
    }
    test::WriteGrf(operator_ / "data.grf", 0x200, data);
    test::WriteGrf(operator_ / "rdata.grf", 0x200, {{"data\\r.txt", Text(99, 300000)}});
    const test::ToolRun snapshot =
        test::RunTool(VASKPACK_PATH,
                      {"release", "snapshot", operator_.path(), server_.path(), "--patch",
                       std::to_string(kSnapshotPatch)},
                      scratch_);
    ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
    server_.Write("list.txt", "");
    server_.Write("remote.ini",
                  "[Main]\nfile_url=file://" + server_.path() +
                      "\n[Patch]\nPatchList=list.txt\nClientManifest=client.manifest\n");
    WriteArchive("skin.conf", {{"config.ini", test::MainSection("file://" + server_.path())}});

    test::TempDir build;
    test::WriteGrf(build / "data.grf", 0x200, damaged_data);
    player_["data.grf"] = build.Read("data.grf");
    // rdata.grf cut short: it no longer opens and is written anew.
    const std::string rdata = operator_.Read("rdata.grf");
    player_["rdata.grf"] = rdata.substr(0, rdata.size() / 2);
  }

  std::vector<std::string> CliArgs() const {
    return {
        VASKPATCHER_CLI_PATH, "--config", scratch_ / "skin.conf", "--client-dir", client_.path(),
        "--repair",           "--quiet"};
  }

  test::ToolRun RunWhole() const {
    std::vector<std::string> args = CliArgs();
    args.erase(args.begin());
    return Cli(args);
  }

  void RunAndKill(std::chrono::microseconds delay) const {
    const pid_t pid = test::StartQuiet(CliArgs());
    std::this_thread::sleep_for(delay);
    test::KillAndReap(pid);
  }

  test::TempDir operator_;
  test::TempDir server_;
  Contents player_;  // the damaged client
};

TEST_F(RepairKillThreadedIntegrationTest, ARepairKilledAnywhereLeavesEachThingOldOrNew) {
  PutTree(client_, player_);
  const Contents before = ReadClient(client_);
  const auto began = std::chrono::steady_clock::now();
  const test::ToolRun whole = RunWhole();
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  const Contents after = ReadClient(client_);
  ASSERT_EQ(after, ReadClient(operator_));
  const Contents files_after = ReadTree(client_);

  std::mt19937 random(20270102);
  for (int kill = 0; kill < kKills; ++kill) {
    const auto delay = std::chrono::microseconds(random() % (took.count() + 1));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " +
                 std::to_string(took.count()));
    PutTree(client_, player_);
    RunAndKill(delay);

    // The truncated archive is damaged before and may stay so; the other
    // must open.
    EXPECT_FALSE(test::ReadGrf(client_ / "data.grf").empty());
    const Contents left = ReadClient(client_);
    for (const auto& [name, bytes] : left) {
      const auto old = before.find(name);
      const auto now = after.find(name);
      if (old == before.end() && now == after.end()) continue;  // the repair's own files
      const bool as_before = old != before.end() && old->second == bytes;
      const bool as_after = now != after.end() && now->second == bytes;
      EXPECT_TRUE(as_before || as_after) << name << " reads back as neither";
    }
    for (const auto& [name, bytes] : before) {
      if (after.contains(name)) {
        EXPECT_EQ(left.count(name), 1u) << name << " is gone";
      }
    }
    if (TDatabase(client_ / "state.dat").GetPatchID() == kSnapshotPatch) {
      Contents known;
      for (const auto& [name, bytes] : left) {
        if (after.contains(name)) known[name] = bytes;
      }
      EXPECT_TRUE(known == after) << "the number is stored but the repair is not all there:"
                                  << Differences(known, after);
    }

    const test::ToolRun again = RunWhole();
    EXPECT_EQ(again.exit_code, 0) << again.err;
    const Contents repaired = ReadClient(client_);
    EXPECT_TRUE(repaired == after) << Differences(repaired, after);
    Contents names;
    for (const auto& entry : ReadTree(client_)) names[entry.first];
    Contents expected_names;
    for (const auto& entry : files_after) expected_names[entry.first];
    EXPECT_TRUE(names == expected_names) << Differences(names, expected_names);
    EXPECT_EQ(TDatabase(client_ / "state.dat").GetPatchID(), kSnapshotPatch);
  }
}

}  // namespace
}  // namespace vask
