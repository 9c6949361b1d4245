// Checking a client against a snapshot the real `vaskpack release snapshot`
// made, and repairing it from the snapshot's object store on the disk, for
// the cases the download tests do not reach: archives of another version
// (real ones of the field among them), entries the manifest does not name,
// and what stands in a repair's way.
#include "manifest/client_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using Entries = std::map<std::string, std::string>;

class ClientCheckTest : public testing::Test {
 protected:
  // Snapshots `operator_` into `store_` and reads the manifest back.
  void Snapshot() {
    const test::ToolRun run = test::RunTool(
        VASKPACK_PATH, {"release", "snapshot", operator_.path(), store_.path()}, scratch_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Result<TClientManifest> manifest = TClientManifest::Parse(store_.Read("client.manifest"));
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    manifest_ = std::move(manifest).value();
  }

  Result<TClientDifference> Compare() const {
    return CompareClient(client_.path(), manifest_, TCheckHooks{});
  }

  Status Apply(const TClientDifference& difference) const {
    const std::string root = store_.path();
    return ApplyRepair(
        client_.path(), difference, [&root](const std::string& object) { return root + object; },
        TApplyHooks{});
  }

  // Repairs the client and checks that it then compares as intact.
  void RepairAndRecheck() const {
    const Result<TClientDifference> difference = Compare();
    ASSERT_TRUE(difference.ok()) << difference.message();
    const Status applied = Apply(*difference);
    ASSERT_TRUE(applied.ok()) << applied.message();
    const Result<TClientDifference> again = Compare();
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_TRUE(again->Empty());
  }

  test::TempDir operator_;
  test::TempDir store_;
  test::TempDir client_;
  test::TempDir scratch_;
  TClientManifest manifest_;
};

const Entries kEntries = {
    {"data\\a.txt", std::string(3000, 'a')},
    {"data\\b.txt", "bee"},
    {"data\\sub\\c.bin", std::string("\x00\x01\x02\xff", 4)},
};

// A client whose archive is 0x200 while the server's is 0x300: written anew
// as 0x300 from the entries it holds, nothing fetched (the object store is
// emptied first), and its entry the manifest does not name kept.
TEST_F(ClientCheckTest, AnArchiveOfAnotherVersionIsWrittenAnewFromWhatItHolds) {
  test::WriteGrf(operator_ / "data.grf", 0x300, kEntries);
  Snapshot();
  Entries local = kEntries;
  local["data\\players_own.txt"] = "kept";
  test::WriteGrf(client_ / "data.grf", 0x200, local);
  ASSERT_TRUE(DirectoryExists(store_ / "objects"));
  std::filesystem::remove_all(store_ / "objects");

  const Result<TClientDifference> difference = Compare();
  ASSERT_TRUE(difference.ok()) << difference.message();
  ASSERT_EQ(difference->Archives.size(), 1u);
  EXPECT_TRUE(difference->Archives[0].Rebuild);
  EXPECT_EQ(difference->Archives[0].Why, "version 0x200, not 0x300");
  EXPECT_TRUE(difference->Archives[0].Entries.empty());
  EXPECT_EQ(difference->ObjectCount, 0u);
  ASSERT_TRUE(Apply(*difference).ok());

  uint32_t version = 0;
  test::ReadGrfStored(client_ / "data.grf", &version);
  EXPECT_EQ(version, 0x300u);
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), local);
  EXPECT_FALSE(FileExists(client_ / "data.grf.vasknew"));
}

// Real archives of the field: a client holding the version 0x103 archive
// (enciphered entries) against a snapshot of the same content as 0x200.
// Entries compare by their deciphered bytes, so the rebuild fetches only
// what really differs, and the result compares as intact.
TEST_F(ClientCheckTest, ARealOldArchiveBecomesTheServersVersion) {
  const std::string real = std::string(VASK_REAL_FIXTURES_DIR) + "/";
  ASSERT_TRUE(CopyFile(real + "herling-test200.grf", operator_ / "data.grf", false).ok());
  ASSERT_TRUE(CopyFile(real + "herling-test103.grf", client_ / "data.grf", false).ok());
  Snapshot();
  const Result<TClientDifference> difference = Compare();
  ASSERT_TRUE(difference.ok()) << difference.message();
  ASSERT_EQ(difference->Archives.size(), 1u);
  EXPECT_TRUE(difference->Archives[0].Rebuild);
  RepairAndRecheck();
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), test::ReadGrf(operator_ / "data.grf"));
}

// A merge into an archive that opens changes the entries that differ and
// nothing else.
TEST_F(ClientCheckTest, AMergeLeavesEntriesTheManifestDoesNotNameAlone) {
  test::WriteGrf(operator_ / "data.grf", 0x200, kEntries);
  Snapshot();
  Entries local = kEntries;
  local["data\\b.txt"] = "wasp";
  local["data\\players_own.txt"] = "kept";
  local.erase("data\\a.txt");
  test::WriteGrf(client_ / "data.grf", 0x200, local);
  const Result<TClientDifference> difference = Compare();
  ASSERT_TRUE(difference.ok()) << difference.message();
  ASSERT_EQ(difference->Archives.size(), 1u);
  EXPECT_FALSE(difference->Archives[0].Rebuild);
  EXPECT_EQ(difference->EntryCount, 2u);
  RepairAndRecheck();
  Entries expected = kEntries;
  expected["data\\players_own.txt"] = "kept";
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), expected);
}

// A client copied from Windows spells its names otherwise than the
// operator's: the repair mends them where they are, under their spelling.
TEST_F(ClientCheckTest, NamesAreFoundWhateverTheirLetterCase) {
  test::WriteGrf(operator_ / "data.grf", 0x200, kEntries);
  operator_.Write("data/clientinfo.xml", "<clientinfo/>");
  Snapshot();
  Entries local = kEntries;
  local["data\\b.txt"] = "wasp";
  test::WriteGrf(client_ / "Data.GRF", 0x200, local);
  client_.Write("DATA/ClientInfo.XML", "<old/>");
  RepairAndRecheck();
  EXPECT_EQ(test::ReadGrf(client_ / "Data.GRF"), kEntries);
  EXPECT_EQ(client_.Read("DATA/ClientInfo.XML"), "<clientinfo/>");
  std::set<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(client_.path())) {
    names.insert(item.path().lexically_relative(client_.path()).generic_string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"DATA", "DATA/ClientInfo.XML", "Data.GRF"}));
}

TEST_F(ClientCheckTest, WhatCannotBeRepairedIsSaid) {
  // A folder where the manifest has a file.
  operator_.Write("System/itemInfo.lub", "items");
  Snapshot();
  ASSERT_TRUE(CreateDirectories(client_ / "System/itemInfo.lub"));
  const Result<TClientDifference> difference = Compare();
  ASSERT_TRUE(difference.ok()) << difference.message();
  ASSERT_EQ(difference->Files.size(), 1u);
  const Status applied = Apply(*difference);
  EXPECT_FALSE(applied.ok());
  EXPECT_NE(applied.message().find("a folder is in the way"), std::string::npos)
      << applied.message();

  // An archive of a version nothing writes any more, that differs.
  const std::string real = std::string(VASK_REAL_FIXTURES_DIR) + "/";
  test::TempDir old_operator;
  ASSERT_TRUE(CopyFile(real + "herling-test103.grf", old_operator / "old.grf", false).ok());
  const test::ToolRun run = test::RunTool(
      VASKPACK_PATH, {"release", "snapshot", old_operator.path(), store_.path()}, scratch_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Result<TClientManifest> old = TClientManifest::Parse(store_.Read("client.manifest"));
  ASSERT_TRUE(old.ok()) << old.message();
  const Result<TClientDifference> refused = CompareClient(client_.path(), *old, TCheckHooks{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(),
            "old.grf: a version 0x103 archive differs, and archives of that version cannot be "
            "written");
}

TEST_F(ClientCheckTest, AStopEndsTheCheck) {
  test::WriteGrf(operator_ / "data.grf", 0x200, kEntries);
  operator_.Write("a.txt", "a");
  Snapshot();
  test::WriteGrf(client_ / "data.grf", 0x200, kEntries);
  TCheckHooks hooks;
  uint64_t last = 0;
  hooks.OnProgress = [&last](uint64_t checked) { last = checked; };
  hooks.Stopped = [&last] { return last > 0; };
  const Result<TClientDifference> stopped = CompareClient(client_.path(), manifest_, hooks);
  EXPECT_FALSE(stopped.ok());
  EXPECT_LT(last, BytesToCheck(manifest_));
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
