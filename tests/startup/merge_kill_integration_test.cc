// The patcher killed while it merges, as a player meets it (a power cut,
// the task manager, a crash): vaskpatcher-cli, fetching a patch from a
// file:// server and merging it into a GRF archive or into the client
// folder, gets SIGKILL at random moments. Whatever moment it was, the
// archive must open, every entry or file must read back as before the merge
// or as after it, a patch number stored must mean the patch is all there,
// and running again must give exactly the result of an uninterrupted run,
// with no file left behind that the uninterrupted run does not leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "support/case_name.h"
#include "support/differences.h"
#include "support/grf_contents.h"
#include "support/quiet_child.h"

namespace vask {
namespace {

using test::Differences;

// Path (with "/" between folders) -> bytes, of every file under a folder,
// or name -> plain bytes, of every entry of an archive.
using Contents = std::map<std::string, std::string>;

// Text of about `size` bytes that differs for every `seed`, and compresses
// only somewhat.
std::string Text(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += std::to_string(random() % 100000) + ' ';
  return text;
}

// Every file under `folder`.
Contents ReadTree(const test::TempDir& folder) {
  Contents tree;
  const std::filesystem::path root(folder.path());
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().lexically_relative(root).generic_string();
    tree[name] = folder.Read(name);
  }
  return tree;
}

// Makes `folder` hold exactly `tree`.
void PutTree(const test::TempDir& folder, const Contents& tree) {
  for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
    std::filesystem::remove_all(item.path());
  }
  for (const auto& [name, bytes] : tree) folder.Write(name, bytes);
}

// The names alone.
Contents Named(const Contents& contents) {
  Contents names;
  for (const auto& entry : contents) names.emplace(entry.first, std::string());
  return names;
}

constexpr int kBaseEntries = 300;
constexpr int kReplaced = 100;
constexpr const char* kStateFile = "state.dat";

std::string BaseName(int i) { return "data/base/" + std::to_string(i) + ".txt"; }
std::string BaseText(int i) { return Text(static_cast<uint32_t>(i), 2000 + (i % 7) * 300); }

// What a merge goes into.
struct Target {
  std::string name;
  // Of `vaskpack patch make`.
  std::vector<std::string> patch_options;
  // Entries each patch adds: files cost a flush each, archive entries not.
  int new_entries;
  // The client folder before the first patch: 300 files of data/base, as
  // the target holds them.
  Contents (*base)(const test::TempDir& scratch);
  // What the target holds, as the checks compare it: an archive's entries,
  // or every file in the folder but the state file (temporary files too).
  Contents (*read)(const test::TempDir& client);
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

// The client folder of a GRF target: data.grf of `version`, entry i of
// data/base holding content(i); how many distinct places their data takes.
Contents BaseArchive(const test::TempDir& scratch, uint32_t version, std::string (*content)(int),
                     size_t* extents = nullptr) {
  TStorageGRF grf;
  EXPECT_TRUE(grf.CreateNew(scratch / "base.grf", version));
  for (int i = 0; i < kBaseEntries; ++i) {
    std::string name = BaseName(i);
    std::replace(name.begin(), name.end(), '/', '\\');
    MemoryStream data(content(i));
    EXPECT_TRUE(grf.Add(name, data));
  }
  EXPECT_TRUE(grf.Save());
  std::set<uint64_t> offsets;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) offsets.insert(TStorageGRF::Entry(walk.Current())->Offset);
  if (extents != nullptr) *extents = offsets.size();
  grf.Close();
  return Contents{{"data.grf", scratch.Read("base.grf")}};
}

Contents ArchiveEntries(const test::TempDir& client) { return test::ReadGrf(client / "data.grf"); }

const Target kIntoAnArchive = {
    "IntoAnArchive",
    {},
    1500,
    [](const test::TempDir& scratch) { return BaseArchive(scratch, 0x200, BaseText); },
    ArchiveEntries,
};

// As a GRF Editor archive is: groups of ten entries name one stored copy
// of the same bytes, and a patch replaces some names of a group and not
// others.
const Target kIntoAnArchiveWithSharedData = {
    "IntoAnArchiveWithSharedData",
    {},
    1500,
    [](const test::TempDir& scratch) {
      size_t extents = 0;
      Contents base = BaseArchive(
          scratch, 0x200, [](int i) { return BaseText(i % (kBaseEntries / 10)); }, &extents);
      EXPECT_EQ(extents, size_t{kBaseEntries / 10}) << "the base shares its data";
      return base;
    },
    ArchiveEntries,
};

// The archives past 4 GiB: 64-bit offsets in the header and the table.
const Target kIntoAVersion0x300Archive = {
    "IntoAVersion0x300Archive",
    {},
    1500,
    [](const test::TempDir& scratch) { return BaseArchive(scratch, 0x300, BaseText); },
    [](const test::TempDir& client) {
      // Still 0x300 after every merge, killed or not.
      uint32_t version = 0;
      test::ReadGrfStored(client / "data.grf", &version);
      EXPECT_EQ(version, 0x300u);
      return ArchiveEntries(client);
    },
};

const Target kIntoTheClientFolder = {
    "IntoTheClientFolder",
    {"--to-folder"},
    400,
    [](const test::TempDir&) {
      Contents tree;
      for (int i = 0; i < kBaseEntries; ++i) tree[BaseName(i)] = BaseText(i);
      return tree;
    },
    [](const test::TempDir& client) {
      Contents tree = ReadTree(client);
      tree.erase(kStateFile);
      return tree;
    },
};

class MergeKillThreadedIntegrationTest : public test::CliFixture,
                                         public testing::WithParamInterface<Target> {
 protected:
  static constexpr int kKills = 12;

  void SetUp() override {
    CliFixture::SetUp();
    base_ = GetParam().base(scratch_);
    WriteArchive("skin.conf",
                 {{"config.ini", "[Config:Main]\nRootURL='" + Root() +
                                     "' RemoteConfigFile='remote.ini' "
                                     "StatusFile='state.dat' DefaultGRF='data.grf'\n"}});
  }

  // A patch into the target: 100 of the base entries replaced (round
  // `round` of replacements), and new ones.
  void MakePatch(const std::string& name, int round) {
    const std::string tree = scratch_ / ("tree-" + name);
    for (int i = 0; i < kReplaced; ++i) {
      scratch_.Write("tree-" + name + "/" + BaseName(i),
                     Text(static_cast<uint32_t>(100000 * round + i), 1500));
    }
    for (int i = 0; i < GetParam().new_entries; ++i) {
      scratch_.Write("tree-" + name + "/data/new/" + std::to_string(i) + ".txt",
                     Text(static_cast<uint32_t>(900000 + 10000 * round + i), 800));
    }
    std::vector<std::string> args = {"patch", "make", server_ / name, tree};
    args.insert(args.end(), GetParam().patch_options.begin(), GetParam().patch_options.end());
    const test::ToolRun made = test::RunTool(VASKPACK_PATH, args, scratch_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    published_.insert(server_.Read(name));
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

  static std::vector<std::string> Tail(std::vector<std::string> args) {
    args.erase(args.begin());
    return args;
  }

  // Runs the patcher to its end.
  void RunWhole() {
    const test::ToolRun run = Cli(Tail(CliArgs()));
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // Starts the patcher, kills it after `delay` (unless it ended before).
  void RunAndKill(std::chrono::microseconds delay) {
    const pid_t pid = test::StartQuiet(CliArgs());
    std::this_thread::sleep_for(delay);
    test::KillAndReap(pid);
  }

  // The client folder as `start` has it, with the number of the patch
  // before `patch_number` stored.
  void Restore(const Contents& start, uint32_t patch_number) {
    PutTree(client_, start);
    if (patch_number > 1) TDatabase(client_ / kStateFile).SetPatchID(patch_number - 1);
  }

  // Kills the merge of the last published patch into the client folder
  // `start` at 12 random moments, and checks each time what is left and
  // what running again makes of it.
  void KillAtRandomMoments(const Contents& start, uint32_t patch_number) {
    const Target& target = GetParam();
    Restore(start, patch_number);
    const Contents before = target.read(client_);
    const auto began = std::chrono::steady_clock::now();
    RunWhole();
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    const Contents after = target.read(client_);
    const Contents files_after = ReadTree(client_);
    ASSERT_NE(after, before);
    ASSERT_EQ(TDatabase(client_ / kStateFile).GetPatchID(), patch_number);

    std::mt19937 random(20261216 + patch_number);
    for (int kill = 0; kill < kKills; ++kill) {
      const auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us of " +
                   std::to_string(whole.count()));
      Restore(start, patch_number);
      RunAndKill(delay);

      const Contents left = target.read(client_);
      Contents known;  // what is left of the entries before and after the merge
      for (const auto& [name, bytes] : left) {
        const auto old = before.find(name);
        const auto now = after.find(name);
        // Anything else is a temporary file, which the next run must clear.
        if (old == before.end() && now == after.end()) continue;
        known[name] = bytes;
        const bool as_before = old != before.end() && old->second == bytes;
        const bool as_after = now != after.end() && now->second == bytes;
        EXPECT_TRUE(as_before || as_after) << name << " reads back as neither";
      }
      for (const auto& [name, bytes] : before) {
        if (after.contains(name)) {
          EXPECT_EQ(left.count(name), 1u) << name << " is gone";
        }
      }
      const uint32_t stored = TDatabase(client_ / kStateFile).GetPatchID();
      if (stored == patch_number) {
        EXPECT_TRUE(known == after)
            << "the number is stored but the patch is not all there:" << Differences(known, after);
      }
      // The next start finishes the job exactly, and leaves nothing else.
      const test::ToolRun again = Cli(Tail(CliArgs()));
      EXPECT_EQ(again.exit_code, 0) << again.err;
      const Contents read_again = WithoutKilledDownloads(target.read(client_), after);
      EXPECT_TRUE(read_again == after) << Differences(read_again, after);
      // Files are compared by name: an archive's bytes may lie elsewhere.
      const Contents files = Named(WithoutKilledDownloads(ReadTree(client_), files_after));
      EXPECT_TRUE(files == Named(files_after)) << Differences(files, Named(files_after));
      EXPECT_EQ(TDatabase(client_ / kStateFile).GetPatchID(), patch_number);
    }
  }

  // `files` without what killed runs left behind before any merge: the
  // patch a run fetched, under the random name it gave it (told apart by its
  // bytes, those of a published patch). No later run looks for it: a
  // leftover of the download, not of the merge.
  Contents WithoutKilledDownloads(Contents files, const Contents& want) const {
    for (auto file = files.begin(); file != files.end();) {
      const bool top = !want.contains(file->first) && file->first.find('/') == std::string::npos;
      const bool download =
          top && file->first.ends_with(".tmp") && published_.contains(file->second);
      file = download ? files.erase(file) : std::next(file);
    }
    return files;
  }

  Contents base_;
  test::TempDir server_;
  std::set<std::string> published_;  // the bytes of every patch made
};

TEST_P(MergeKillThreadedIntegrationTest, AMergeKilledAnywhereDamagesNothing) {
  MakePatch("0001.gpf", 1);
  Publish({"0001.gpf"});
  KillAtRandomMoments(base_, 1);
}

TEST_P(MergeKillThreadedIntegrationTest, ReplacingTheSameEntriesTwiceKilledAnywhereDamagesNothing) {
  MakePatch("0001.gpf", 1);
  MakePatch("0002.gpf", 2);
  // The first patch applied whole, then the second one killed.
  Publish({"0001.gpf"});
  Restore(base_, 1);
  RunWhole();
  Contents after_first = ReadTree(client_);
  after_first.erase(kStateFile);
  Publish({"0001.gpf", "0002.gpf"});
  KillAtRandomMoments(after_first, 2);
}

INSTANTIATE_TEST_SUITE_P(Targets, MergeKillThreadedIntegrationTest,
                         testing::Values(kIntoAnArchive, kIntoAnArchiveWithSharedData,
                                         kIntoAVersion0x300Archive, kIntoTheClientFolder),
                         test::CaseName());

}  // namespace
}  // namespace vask
