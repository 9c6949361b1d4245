// Entries that share one stored extent, as GRF Editor writes them into THOR
// patches and GRF archives: merged into an archive they stay shared, and
// replacing, deleting, repacking and merging again never frees or
// overwrites bytes another entry still names. Every step is checked by
// reading every entry's stored bytes back against a model.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

// Entry name -> (stored bytes, real size).
using Stored = std::map<std::string, std::pair<std::string, uint32_t>>;

const std::string kFixtures = std::string(VASK_REAL_FIXTURES_DIR) + "/thor/";

Stored PatchEntries(const std::string& path) {
  Stored entries;
  TStorageVask patch;
  EXPECT_TRUE(patch.Open(path)) << path;
  patch.ExtractAll(
      [&entries](std::string_view name, uint32_t size, TVaskFileFlag mode, bool, Stream& data) {
        std::string bytes;
        EXPECT_TRUE(data.ReadRest(bytes));
        if (mode == ftAdd && name != "data.integrity") entries[std::string(name)] = {bytes, size};
        return true;
      });
  return entries;
}

struct ArchiveFacts {
  Stored entries;
  size_t extents = 0;  // distinct offsets of entries with data
  int64_t size = 0;
};

ArchiveFacts ReadArchive(const std::string& path) {
  ArchiveFacts facts;
  std::set<uint64_t> offsets;
  for (const auto& [name, entry] : test::ReadGrfStored(path)) {
    facts.entries[name] = {entry.stored, entry.real_size};
    if (!entry.stored.empty()) offsets.insert(entry.offset);
  }
  facts.extents = offsets.size();
  facts.size = static_cast<int64_t>(std::filesystem::file_size(path));
  return facts;
}

size_t DistinctContents(const Stored& entries) {
  std::set<std::string> contents;
  for (const auto& [name, stored] : entries) {
    if (!stored.first.empty()) contents.insert(stored.first);
  }
  return contents.size();
}

// A patch made by our own writer that stores each of a few contents under
// many names, as a palette patch does.
std::string OwnSharedPatch(const test::TempDir& dir) {
  std::string path = dir / "own.thor";
  auto writer = TVaskWriter::Create(path, 48, dtGRF, "", TVaskSignature::kThor);
  EXPECT_TRUE(writer);
  for (int i = 0; i < 300; ++i) {
    const std::string plain = "palette " + std::to_string(i % 7) + std::string(400, 'p');
    EXPECT_TRUE((*writer)->Add("data\\palette\\" + std::to_string(i) + ".pal", plain));
  }
  EXPECT_TRUE((*writer)->Finish());
  return path;
}

struct SharedCase {
  std::string name;
  std::function<std::string(const test::TempDir&)> patch;
};

class GrfSharedDataTest : public testing::TestWithParam<SharedCase> {
 protected:
  void Apply(const std::string& patch) {
    TStorageManager manager("data.grf", client_.path());
    ASSERT_TRUE(manager.PatchFile(patch)) << manager.ErrorFile() << ": " << manager.ErrorDetail();
  }
  void ExpectModel(const std::string& when) {
    SCOPED_TRACE(when);
    const ArchiveFacts facts = ReadArchive(archive_);
    EXPECT_EQ(facts.entries.size(), model_.size());
    for (const auto& [name, stored] : model_) {
      const auto found = facts.entries.find(name);
      ASSERT_NE(found, facts.entries.end()) << name;
      EXPECT_TRUE(found->second == stored) << name;
    }
    EXPECT_EQ(facts.extents, DistinctContents(model_)) << "equal contents share one extent";
  }
  std::string Grf(const std::string& name, const std::map<std::string, std::string>& files,
                  const std::vector<std::string>& deletes = {}) {
    std::string path = downloads_ / name;
    auto writer = TVaskWriter::Create(path, 48, dtGRF, target_);
    EXPECT_TRUE(writer);
    for (const std::string& gone : deletes) EXPECT_TRUE((*writer)->Delete(gone));
    for (const auto& [entry, plain] : files) EXPECT_TRUE((*writer)->Add(entry, plain));
    EXPECT_TRUE((*writer)->Finish());
    return path;
  }

  test::TempDir client_;
  test::TempDir downloads_;
  std::string target_;
  std::string archive_;
  Stored model_;
};

TEST_P(GrfSharedDataTest, StaysSharedAndWholeThroughMergesDeletesAndRepacks) {
  const std::string patch = GetParam().patch(downloads_);
  {
    TStorageVask reader;
    ASSERT_TRUE(reader.Open(patch));
    target_ = reader.TargetFile().empty() ? "data.grf" : reader.TargetFile();
  }
  archive_ = client_ / target_;
  model_ = PatchEntries(patch);
  ASSERT_GT(model_.size(), DistinctContents(model_)) << "the patch shares data";

  Apply(patch);
  ExpectModel("merged");
  // About what the patch holds, not a copy of the data for every name.
  EXPECT_LT(ReadArchive(archive_).size,
            static_cast<int64_t>(std::filesystem::file_size(patch)) * 3 / 2 + 64 * 1024);

  // Half of the names replaced, some of each shared extent among them; a
  // few deleted.
  std::map<std::string, std::string> replaced;
  std::vector<std::string> deleted;
  int i = 0;
  for (const auto& [name, stored] : model_) {
    if (i % 2 == 0) replaced[name] = "new content " + std::to_string(i % 5);
    if (i % 2 == 1 && i % 7 == 3) deleted.push_back(name);
    ++i;
  }
  Apply(Grf("2.thor", replaced, deleted));
  for (const std::string& name : deleted) model_.erase(name);
  for (const auto& [name, plain] : replaced) {
    model_[name] = {test::Compress(plain), static_cast<uint32_t>(plain.size())};
  }
  ExpectModel("replaced and deleted");

  const int64_t before_repack = ReadArchive(archive_).size;
  const test::ToolRun repacked = test::RunTool(VASKPACK_PATH, {"grf", "repack", archive_}, client_);
  ASSERT_EQ(repacked.exit_code, 0) << repacked.err;
  ExpectModel("repacked");
  EXPECT_LE(ReadArchive(archive_).size, before_repack);

  // The room the repacked archive leaves is worked out with its shared
  // extents: a further merge overwrites none of them.
  std::map<std::string, std::string> more;
  for (int j = 0; j < 40; ++j) more["data\\more\\" + std::to_string(j)] = std::string(900, 'm');
  Apply(Grf("3.thor", more));
  for (const auto& [name, plain] : more) {
    model_[name] = {test::Compress(plain), static_cast<uint32_t>(plain.size())};
  }
  ExpectModel("merged after the repack");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrfSharedDataTest,
    testing::Values(SharedCase{"OwnWriter", OwnSharedPatch},
                    SharedCase{"RealPalettePatch",
                               [](const test::TempDir&) {
                                 return kFixtures + "numero-20210502_pallete_g.thor";
                               }},
                    SharedCase{"RealWingsPatch",
                               [](const test::TempDir&) { return kFixtures + "lotus-AT002.thor"; }},
                    SharedCase{"RealPatchOfNonZlibData",
                               [](const test::TempDir&) {
                                 return kFixtures + "aerstme-blackblinker_28082020.thor";
                               }}),
    test::CaseName());

}  // namespace
}  // namespace vask
