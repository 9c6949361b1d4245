// A patch server as Thor Patcher operators publish it (main.ini, plist.txt,
// the real THOR patches of operators' servers under data/), served over HTTP
// to vaskpatcher-cli with a Thor-style config.ini. What the client folder
// holds afterwards is compared with a model built from the patches
// themselves: GRF entries by their stored bytes (non-zlib entries included,
// which a merge must copy, never inflate), client-folder files by their
// inflated bytes. A patch whose data.integrity lines fail is refused whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/differences.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using test::Differences;

const std::string kThorFixtures = std::string(VASK_REAL_FIXTURES_DIR) + "/thor/";

// The list order: GRF patches and folder patches mixed, the sequential
// (version 33) one last.
const std::vector<std::string> kPatches = {
    "aerstme-blackblinker_28082020.thor",  // iro_data.grf, non-zlib data, shared data
    "pgeepow-deletegrfkey.thor",           // a deletion in the client folder
    "dimensionsro-0001.thor",              // server.grf, data.integrity
    "lotus-AT002.thor",                    // wan.grf, CP949 names
    "dimensionsro-0005.thor",              // a deletion, an empty data.integrity
    "dimensionsro-0006.thor",              // a client-folder file, data.integrity
    "pgeepow-clientinfoupdate.thor",       // kimboy.grf, non-zlib data
    "numero-20210502_pallete_g.thor",      // palletes.grf, 1,536 entries sharing data
    "aurora-dummytest.thor",               // aurora.grf, a zero-length entry
    "suezo-2013-07-02v2.thor",             // version 33, into the client folder
};

constexpr const char* kStatusFile = "server.dat";
constexpr const char* kIntegrity = "data.integrity";

// "0001.thor" for the first patch of the list; its number is 1.
std::string ListName(size_t position) {
  std::string number = std::to_string(position + 1);
  return std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number + ".thor";
}

std::string FixtureBytes(const std::string& name) {
  auto bytes = ReadWholeFile(kThorFixtures + name);
  EXPECT_TRUE(bytes) << bytes.message();
  return bytes ? std::move(bytes).value() : std::string();
}

// A GRF entry as the comparison sees it.
using StoredEntry = test::GrfStoredEntry;
using Archive = test::GrfStored;
// Path below the client folder ("/" between folders) -> bytes.
using Tree = std::map<std::string, std::string>;

// What the client folder holds: loose files and GRF archives by file name.
struct Client {
  Tree files;
  std::map<std::string, Archive> archives;
};

// The model's own inflater, independent of the patcher's.
std::string Inflated(const std::string& stored, uint32_t real_size, const std::string& name) {
  std::string plain(size_t{real_size} + 1, '\0');
  uLongf length = static_cast<uLongf>(plain.size());
  const int result =
      uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                 reinterpret_cast<const Bytef*>(stored.data()), static_cast<uLong>(stored.size()));
  EXPECT_EQ(result, Z_OK) << name << " does not inflate";
  EXPECT_EQ(length, real_size) << name;
  plain.resize(length);
  return plain;
}

std::string OnDisk(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Applies the patch `bytes` to `client` as its makers meant it. Counts the
// integrity entries passed over in `integrity_entries`.
void ApplyToModel(const std::string& bytes, const std::string& name, Client& client,
                  int& integrity_entries) {
  TStorageVask patch;
  ASSERT_TRUE(patch.OpenStream(std::make_unique<MemoryStream>(bytes), name))
      << name << ": " << StorageErrorName(patch.LastError());
  const TVaskDataType type = patch.TargetType();
  Archive* archive = nullptr;
  if (type == dtGRF) {
    // The archive is there once the patch is applied, whatever it holds.
    archive = &client.archives[patch.TargetFile().empty() ? "data.grf" : patch.TargetFile()];
  }
  patch.ExtractAll(
      [&](std::string_view entry, uint32_t size, TVaskFileFlag flag, bool raw, Stream& data) {
        EXPECT_TRUE(raw) << entry;
        if (entry == kIntegrity) {
          ++integrity_entries;
          return true;
        }
        std::string stored;
        EXPECT_TRUE(data.ReadRest(stored)) << entry;
        const std::string key(entry);
        if (archive != nullptr) {
          if (flag == ftDelete) {
            archive->erase(key);
          } else {
            (*archive)[key] = StoredEntry{stored, size, kGRFFlagFile, 0};
          }
        } else if (flag == ftDelete) {
          client.files.erase(OnDisk(key));
        } else {
          client.files[OnDisk(key)] = Inflated(stored, size, key);
        }
        return true;
      });
  EXPECT_EQ(patch.LastError(), seSuccess) << name;
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

Tree ReadTree(const test::TempDir& folder) {
  Tree tree;
  const std::filesystem::path root = PathOf(folder.path());
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string name = Utf8Of(item.path().lexically_relative(root));
    tree[name] = folder.Read(name);
  }
  return tree;
}

class ThorPipelineThreadedIntegrationTest : public test::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    if (!DirectoryExists(kThorFixtures)) GTEST_SKIP() << "no THOR patches at " << kThorFixtures;
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (const std::string& name : kPatches) patches_.push_back(FixtureBytes(name));
    // Thor operators write these on Windows.
    server_root_.Write("main.ini",
                       "[Main]\r\nallow=true\r\nForce_Start=false\r\n"
                       "policy_msg=The server is down for maintenance.\r\n"
                       "file_url=" +
                           server_.url() +
                           "data/\r\n\r\n"
                           "[Patch]\r\nClientSum=\r\nPatcherSum=\r\nPatchList=plist.txt\r\n");
    WriteArchive("skin.conf",
                 {{"config.ini", "[Config:Main]\r\nRootURL='" + server_.url() +
                                     "'\r\nRemoteConfigFile='main.ini'\r\n"
                                     "StatusFile='server.dat'\r\nDefaultGRF='data.grf'\r\n"}});
    // The player's client holds what the patches delete.
    for (size_t i = 0; i < patches_.size(); ++i) {
      TStorageVask patch;
      EXPECT_TRUE(patch.OpenStream(std::make_unique<MemoryStream>(patches_[i]), kPatches[i]))
          << kPatches[i] << ": " << StorageErrorName(patch.LastError());
      if (!patch.IsOpen() || patch.TargetType() != dtFile) continue;
      patch.ExtractAll([&](std::string_view entry, uint32_t, TVaskFileFlag flag, bool, Stream&) {
        if (flag == ftDelete) {
          start_.files[OnDisk(std::string(entry))] = "the player's " + std::string(entry);
        }
        return true;
      });
    }
    EXPECT_FALSE(start_.files.empty());
    for (const auto& [name, bytes] : start_.files) client_.Write(name, bytes);
  }

  // The list publishes `published`, in kPatches' order, numbered from 1.
  void Publish(const std::vector<std::string>& published) const {
    std::string list = "// Patches of the server, oldest first\r\n";
    for (size_t i = 0; i < published.size(); ++i) {
      list += std::to_string(i + 1) + " " + ListName(i) + "\r\n";
      server_root_.Write("data/" + ListName(i), published[i]);
    }
    server_root_.Write("plist.txt", list);
  }

  // The start with the first `count` published patches applied.
  Client Model(size_t count, int& integrity_entries) const {
    Client client = start_;
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(kPatches[i]);
      ApplyToModel(patches_[i], kPatches[i], client, integrity_entries);
    }
    return client;
  }

  // The client folder holds exactly `want`, the status file and, left by a
  // failed run, downloads of the patches in `leftovers`.
  void ExpectClient(const Client& want, const std::set<std::string>& leftovers = {}) const {
    Tree files = ReadTree(client_);
    files.erase(kStatusFile);
    for (auto file = files.begin(); file != files.end();) {
      const bool download = file->first.find('/') == std::string::npos &&
                            file->first.ends_with(".tmp") && leftovers.contains(file->second);
      const bool archive = want.archives.contains(file->first);
      file = download || archive ? files.erase(file) : std::next(file);
    }
    EXPECT_TRUE(files == want.files) << "client folder:" << Differences(files, want.files);
    EXPECT_FALSE(files.contains(kIntegrity));
    for (const auto& [name, entries] : want.archives) {
      const Archive got = test::ReadGrfStored(client_ / name);
      EXPECT_TRUE(got == entries) << name << ":" << Differences(got, entries);
      EXPECT_FALSE(got.contains(kIntegrity)) << name;
    }
  }

  uint32_t StoredNumber() const { return TDatabase(client_ / kStatusFile).GetPatchID(); }

  test::TempDir server_root_;
  test::HttpTestServer server_{server_root_.path()};
  std::vector<std::string> patches_;  // kPatches' bytes
  Client start_;
};

TEST_F(ThorPipelineThreadedIntegrationTest, EveryPatchOfTheListEndsUpAsItsMakersMeantIt) {
  Publish(patches_);
  const test::ToolRun run = CliWithSkin({});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;

  int integrity_entries = 0;
  const Client want = Model(patches_.size(), integrity_entries);
  ASSERT_GT(integrity_entries, 1) << "the real patches carry data.integrity";
  ExpectClient(want);
  EXPECT_EQ(StoredNumber(), patches_.size());
}

// One real patch with a byte of an entry's stored data changed: its
// data.integrity line no longer holds.
struct DamageCase {
  std::string name;
  size_t position;  // in kPatches
  std::string entry;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ThorDamagedPatchThreadedIntegrationTest : public ThorPipelineThreadedIntegrationTest,
                                                public testing::WithParamInterface<DamageCase> {
 protected:
  // patches_[position] with one byte of `entry`'s stored data changed.
  std::string Damaged(size_t position, const std::string& entry) const {
    std::string bytes = patches_[position];
    TStorageVask patch;
    EXPECT_TRUE(patch.OpenStream(std::make_unique<MemoryStream>(bytes), kPatches[position]));
    const PLeaf leaf = patch.FileList.GetObject(entry);
    EXPECT_NE(leaf, nullptr) << entry;
    if (leaf == nullptr) return bytes;
    const TVaskEntry& stored = *TStorageVask::Entry(leaf);
    bytes[stored.Offset + stored.CompressedSize / 2] ^= 0x5A;
    return bytes;
  }
};

TEST_P(ThorDamagedPatchThreadedIntegrationTest, IsRefusedWithNothingOfItApplied) {
  const DamageCase& c = GetParam();
  std::vector<std::string> published = patches_;
  published[c.position] = Damaged(c.position, c.entry);
  Publish(published);
  const test::ToolRun run = CliWithSkin({});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string line = ListName(c.position) + ": " + c.entry + " is corrupted";
  const std::vector<std::string> lines = test::Lines(run.out);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end())
      << "no line \"" << line << "\" in:\n"
      << run.out;

  int integrity_entries = 0;
  // The refused download and those after it may stay for the player to see.
  const std::set<std::string> leftovers(published.begin() + static_cast<std::ptrdiff_t>(c.position),
                                        published.end());
  ExpectClient(Model(c.position, integrity_entries), leftovers);
  EXPECT_EQ(StoredNumber(), c.position);

  // Once the operator publishes it whole, the next start applies it and the rest.
  Publish(patches_);
  const test::ToolRun again = CliWithSkin({});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  ExpectClient(Model(patches_.size(), integrity_entries), leftovers);
  EXPECT_EQ(StoredNumber(), patches_.size());
}

INSTANTIATE_TEST_SUITE_P(ThorPatches, ThorDamagedPatchThreadedIntegrationTest,
                         testing::Values(
                             // Merged as stored, never inflated: only its line can tell.
                             DamageCase{
                                 "IntoAGrfArchive", 2,
                                 "data\\luafiles514\\lua files\\skillinfoz\\skilldescript.lub"},
                             DamageCase{"IntoTheClientFolder", 5, "DimensionsRO.yml"}),
                         test::CaseName());

}  // namespace
}  // namespace vask
