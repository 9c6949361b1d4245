// A repair as an operator and a player meet it: the operator's client is
// snapshotted by the real `vaskpack release snapshot` into the folder a
// real HTTP server publishes, the player's copy of it is damaged in one way
// or another, and `vaskpatcher-cli --repair` must make it exactly the
// operator's again (every file and every entry), fetching the objects of
// what differs and nothing else, and leave the patch number of the snapshot
// in the state file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "manifest/manifest.h"
#include "pipeline/checksums.h"
#include "pipeline/http_client.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/stream.h"
#include "release/release_check.h"
#include "release/signing.h"
#include "state/database.h"
#include "storage/storage_grf.h"
#include "support/case_name.h"
#include "support/grf_contents.h"
#include "support/servers.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using Files = std::map<std::string, std::string>;

constexpr uint32_t kSnapshotPatch = 7;

// Every file below `folder` but those of `skipped` (names "/" between
// folders).
Files ReadFiles(const std::string& folder, const std::set<std::string>& skipped = {}) {
  Files files;
  const std::filesystem::path root(folder);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().lexically_relative(root).generic_string();
    if (skipped.contains(name)) continue;
    const Result<std::string> bytes = ReadWholeFile(item.path().string());
    EXPECT_TRUE(bytes.ok()) << name;
    files[name] = bytes ? *bytes : std::string();
  }
  return files;
}

std::string Noise(uint32_t seed, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

Files ArchiveEntries() {
  Files entries;
  for (int i = 0; i < 40; ++i) {
    // Text that compresses, and groups of equal content: one object each.
    entries["data\\text\\" + std::to_string(i) + ".txt"] =
        std::string(300 + i * 40, static_cast<char>('a' + i % 5)) + std::to_string(i % 8);
  }
  entries["data\\sprite\\big.spr"] = Noise(1, 200000);
  return entries;
}

// A change made to the player's copy, and what the repair must fetch for it:
// the names of files and of entries of data.grf whose objects come again.
struct Damage {
  const char* name;
  void (*apply)(const test::TempDir& client);
  std::vector<std::string> files;    // nothing but these files' objects
  std::vector<std::string> entries;  // and these entries'
  bool everything = false;           // every object of the snapshot
};

void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

void ReplaceEntry(const test::TempDir& client, const std::string& name, const std::string& bytes) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(client / "data.grf"));
  MemoryStream data(bytes);
  ASSERT_TRUE(grf.Add(name, data));
  ASSERT_TRUE(grf.Save());
}

const Damage kDamages[] = {
    {"Nothing", [](const test::TempDir&) {}, {}, {}},
    {"AnEntryAltered",
     [](const test::TempDir& client) { ReplaceEntry(client, "data\\text\\3.txt", "other"); },
     {},
     {"data\\text\\3.txt"}},
    {"AnEntryMissing",
     [](const test::TempDir& client) {
       TStorageGRF grf;
       ASSERT_TRUE(grf.Open(client / "data.grf"));
       ASSERT_TRUE(grf.Delete(std::string_view("data\\sprite\\big.spr")));
       ASSERT_TRUE(grf.Save());
     },
     {},
     {"data\\sprite\\big.spr"}},
    {"AnArchiveTruncated",
     [](const test::TempDir& client) {
       std::filesystem::resize_file(client / "data.grf",
                                    std::filesystem::file_size(client / "data.grf") / 2);
     },
     {},
     {},
     true},
    {"AnArchiveDeleted",
     [](const test::TempDir& client) { ASSERT_TRUE(DeleteFile(client / "data.grf")); },
     {},
     {},
     true},
    {"AFileAltered",
     [](const test::TempDir& client) {
       std::string bytes = client.Read("BGM/01.mp3");
       bytes[bytes.size() / 2] ^= 1;
       client.Write("BGM/01.mp3", bytes);
     },
     {"BGM/01.mp3"},
     {}},
    {"AFileDeleted",
     [](const test::TempDir& client) { ASSERT_TRUE(DeleteFile(client / "data/clientinfo.xml")); },
     {"data/clientinfo.xml"},
     {}},
};

class RepairIntegrationTest : public test::CliFixture, public testing::WithParamInterface<Damage> {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ASSERT_TRUE(http_.ok()) << http_.error();
    // The operator's client, with a player's folder the snapshot leaves out.
    operator_.Write("client.exe", "MZ" + Noise(2, 5000));
    operator_.Write("data/clientinfo.xml", "<clientinfo/>\r\n");
    operator_.Write("BGM/01.mp3", Noise(3, 100000));
    operator_.Write("BGM/02.mp3", Noise(3, 100000));  // one object for both
    operator_.Write("save/option.lua", "the operator's own");
    // The operator patches with this patcher too: the snapshot names its
    // state file, which a repair must leave to the player's patcher.
    operator_.Write("state.dat", "the operator's state, not a state file at all");
    test::WriteGrf(operator_ / "data.grf", 0x200, ArchiveEntries());
    const test::ToolRun snapshot =
        test::RunTool(VASKPACK_PATH,
                      {"release", "snapshot", operator_.path(), server_.path(), "--patch",
                       std::to_string(kSnapshotPatch), "--exclude", "save"},
                      scratch_);
    ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
    const Result<TClientManifest> manifest =
        TClientManifest::Parse(server_.Read("client.manifest"));
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    manifest_ = *manifest;

    server_.Write("list.txt", "");
    Publish();
    WriteArchive("skin.conf", {{"config.ini", test::MainSection(http_.url())}});
  }

  // The remote configuration, with `main` and `patch` lines more.
  void Publish(const std::string& main = "", const std::string& patch = "") const {
    server_.Write("remote.ini",
                  "[Main]\nfile_url=" + http_.url() + "\n" + main +
                      "[Patch]\nPatchList=list.txt\nClientManifest=client.manifest\n" + patch);
  }

  // The player's copy: the operator's client without the player's folder.
  void CopyClient() const {
    for (const auto& [name, bytes] :
         ReadFiles(operator_.path(), {"save/option.lua", "state.dat"})) {
      client_.Write(name, bytes);
    }
  }

  // What the repaired client must hold: the operator's files, and the
  // entries of data.grf as stored, with the archive's version.
  void ExpectLikeTheOperators() const {
    Files expected = ReadFiles(operator_.path(), {"save/option.lua", "data.grf", "state.dat"});
    Files got = ReadFiles(client_.path(), {"state.dat", "data.grf", "mine.txt"});
    EXPECT_EQ(got, expected);
    uint32_t expected_version = 0;
    uint32_t version = 0;
    const test::GrfStored want = test::ReadGrfStored(operator_ / "data.grf", &expected_version);
    const test::GrfStored have = test::ReadGrfStored(client_ / "data.grf", &version);
    EXPECT_EQ(version, expected_version);
    EXPECT_TRUE(have == want) << "the archive's entries differ";
    EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), ArchiveEntries());
  }

  // The object paths the server was asked for, each with how often.
  std::map<std::string, int> ObjectsFetched() const {
    THTTPClientComponent client;
    MemoryStream gets;
    EXPECT_TRUE(client.Get(http_.url() + ".gets", gets));
    std::map<std::string, int> objects;
    for (const std::string& line : test::Lines(gets.data())) {
      const size_t blank = line.rfind(' ');
      if (blank == std::string::npos || line.rfind("/objects/", 0) != 0) continue;
      objects[line.substr(1, blank - 1)] = std::stoi(line.substr(blank + 1));
    }
    return objects;
  }

  std::string ObjectOfFile(const std::string& name) const {
    for (const TManifestFile& file : manifest_.Files) {
      if (file.Name == name) return ObjectPath(file);
    }
    ADD_FAILURE() << name << " is not in the manifest";
    return {};
  }
  std::string ObjectOfEntry(const std::string& name) const {
    for (const TManifestEntry& entry : manifest_.Archives.at(0).Entries) {
      if (entry.Name == name) return ObjectPath(entry);
    }
    ADD_FAILURE() << name << " is not in the manifest";
    return {};
  }
  std::map<std::string, int> EveryObject() const {
    std::map<std::string, int> objects;
    for (const TManifestFile& file : manifest_.Files) {
      if (file.Name != "state.dat") objects[ObjectPath(file)] = 1;  // never the state file's
    }
    for (const TManifestEntry& entry : manifest_.Archives.at(0).Entries) {
      objects[ObjectPath(entry)] = 1;
    }
    return objects;
  }

  uint32_t StoredPatch() const {
    TDatabase database(client_ / "state.dat");
    return database.GetPatchID();
  }

  test::TempDir operator_;
  test::TempDir server_;
  test::HttpTestServer http_{server_.path()};
  TClientManifest manifest_;
};

TEST_P(RepairIntegrationTest, MakesTheClientTheSnapshotFetchingOnlyWhatDiffers) {
  const Damage& damage = GetParam();
  CopyClient();
  // The player's own file, and what earlier runs left behind.
  client_.Write("mine.txt", "the player's");
  client_.Write("c_87FB6411.tmp", "a download cut short");
  client_.Write("data/clientinfo.xml.vasknew", "half a new file");
  client_.Write(".vask-0123456789abcdef.part", "");
  damage.apply(client_);

  const test::ToolRun run = CliWithSkin({"--repair"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ExpectLikeTheOperators();
  EXPECT_EQ(client_.Read("mine.txt"), "the player's");
  EXPECT_FALSE(FileExists(client_ / "c_87FB6411.tmp"));
  EXPECT_FALSE(FileExists(client_ / "data/clientinfo.xml.vasknew"));
  EXPECT_FALSE(FileExists(client_ / ".vask-0123456789abcdef.part"));
  EXPECT_FALSE(DirectoryExists(client_ / ".vask-repair"));
  EXPECT_EQ(StoredPatch(), kSnapshotPatch);

  std::map<std::string, int> expected;
  if (damage.everything) {
    // Everything of the archive; the files were whole.
    for (const TManifestEntry& entry : manifest_.Archives.at(0).Entries) {
      expected[ObjectPath(entry)] = 1;
    }
  }
  for (const std::string& file : damage.files) expected[ObjectOfFile(file)] = 1;
  for (const std::string& entry : damage.entries) expected[ObjectOfEntry(entry)] = 1;
  EXPECT_EQ(ObjectsFetched(), expected);
  // The bytes checked, then the bytes fetched, as they go.
  EXPECT_NE(run.out.find("Checking the client: 0 B of "), std::string::npos) << run.out;
  if (damage.files.empty() && damage.entries.empty() && !damage.everything) {
    EXPECT_NE(run.out.find("The client is intact\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Fetching what differs"), std::string::npos) << run.out;
  } else {
    EXPECT_NE(run.out.find("Fetching what differs: 0 B of "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Repaired "), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, RepairIntegrationTest, testing::ValuesIn(kDamages),
                         test::CaseName());

TEST_F(RepairIntegrationTest, AnEmptyFolderBecomesAWholeClient) {
  const test::ToolRun run = CliWithSkin({"--repair"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ExpectLikeTheOperators();
  EXPECT_EQ(StoredPatch(), kSnapshotPatch);
  EXPECT_EQ(ObjectsFetched(), EveryObject());
}

// The object of one entry is damaged on the first base: the repair takes
// it from the mirror. Damaged everywhere, the repair fails with the client
// exactly as it was, and the next repair, with the object mended, completes.
TEST_F(RepairIntegrationTest, ADamagedObjectComesFromTheNextBaseOrNothingChanges) {
  test::TempDir mirror_root;
  for (const auto& [name, bytes] : ReadFiles(server_.path())) mirror_root.Write(name, bytes);
  test::HttpTestServer mirror(mirror_root.path());
  ASSERT_TRUE(mirror.ok()) << mirror.error();
  const std::string object = ObjectOfEntry("data\\text\\3.txt");
  const std::string file_object = ObjectOfFile("BGM/01.mp3");
  const std::string good = server_.Read(object);
  const std::string good_file = server_.Read(file_object);
  server_.Write(object, "not what it should be");
  Publish("mirrors=" + mirror.url() + "\n");

  CopyClient();
  ReplaceEntry(client_, "data\\text\\3.txt", "other");
  ASSERT_TRUE(DeleteFile(client_ / "BGM/01.mp3"));
  const test::ToolRun taken = CliWithSkin({"--repair"});
  EXPECT_EQ(taken.exit_code, 0) << taken.out << taken.err;
  EXPECT_NE(taken.out.find("Trying another server for data.grf: data\\text\\3.txt\n"),
            std::string::npos)
      << taken.out;
  ExpectLikeTheOperators();

  // Now on every base; and the file's object too.
  mirror_root.Write(object, "not what it should be either");
  mirror_root.Write(file_object, "nor this");
  server_.Write(file_object, "nor this");
  ReplaceEntry(client_, "data\\text\\3.txt", "other");
  ASSERT_TRUE(DeleteFile(client_ / "BGM/01.mp3"));
  ASSERT_TRUE(DeleteFile(client_ / "data/clientinfo.xml"));
  const Files before = ReadFiles(client_.path());
  const test::ToolRun failed = CliWithSkin({"--repair"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_EQ(ReadFiles(client_.path(), {".vask-repair"}), before)
      << "nothing was changed, data/clientinfo.xml (whose object was fine) neither";

  server_.Write(object, good);
  server_.Write(file_object, good_file);
  const test::ToolRun again = CliWithSkin({"--repair"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  ExpectLikeTheOperators();
}

// After the repair, patching goes on from the snapshot's patch in the same
// run: patch 8 comes on top, and an older patch the list still names does
// not come again.
TEST_F(RepairIntegrationTest, PatchingGoesOnFromTheSnapshotsPatch) {
  test::TempDir patch_files;
  patch_files.Write("notes/eight.txt", "patch 8");
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH, {"patch", "make", server_ / "0008.gpf", patch_files.path(), "--to-folder"},
      scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  server_.Write("list.txt", "6 0006.gpf\n8 0008.gpf\n");  // 0006.gpf is not even there

  const test::ToolRun run = CliWithSkin({"--repair"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(client_.Read("notes/eight.txt"), "patch 8");
  EXPECT_EQ(StoredPatch(), 8u);
}

TEST_F(RepairIntegrationTest, WithoutAManifestOrARequestThereIsNoRepair) {
  CopyClient();
  ASSERT_TRUE(DeleteFile(client_ / "BGM/01.mp3"));
  // An ordinary run repairs nothing.
  const test::ToolRun plain = CliWithSkin({});
  EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  EXPECT_FALSE(FileExists(client_ / "BGM/01.mp3"));
  EXPECT_TRUE(ObjectsFetched().empty());

  server_.Write("remote.ini",
                "[Main]\nfile_url=" + http_.url() + "\n[Patch]\nPatchList=list.txt\n");
  const test::ToolRun unavailable = CliWithSkin({"--repair"});
  EXPECT_EQ(unavailable.exit_code, 1) << unavailable.out << unavailable.err;
  EXPECT_NE(unavailable.out.find("This server offers no repair\n"), std::string::npos)
      << unavailable.out;
}

// A patch that fails on an archive that no longer opens says a repair can
// mend it, when the server offers one.
TEST_F(RepairIntegrationTest, APatchOnADamagedArchiveOffersTheRepair) {
  test::TempDir patch_files;
  patch_files.Write("data/new.txt", "new");
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH,
      {"patch", "make", server_ / "0008.gpf", patch_files.path(), "--target-grf", "data.grf"},
      scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  server_.Write("list.txt", "8 0008.gpf\n");
  client_.Write("data.grf", "this is no archive at all, but it is long enough to be read as one");
  const test::ToolRun failed = CliWithSkin({});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find(" - a repair can mend it\n"), std::string::npos) << failed.out;

  const test::ToolRun repaired = CliWithSkin({"--repair"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
  EXPECT_EQ(StoredPatch(), 8u);
  test::GrfContents entries = ArchiveEntries();
  entries["data\\new.txt"] = "new";
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), entries);
}

// With release keys the manifest is a file of the signed release: altered
// on the server, it is refused before anything is fetched or changed.
TEST_F(RepairIntegrationTest, ASignedReleaseRefusesAnAlteredManifest) {
  Result<TMinisignSecretKey> key = GenerateMinisignKey();
  ASSERT_TRUE(key.ok()) << key.message();
  WriteArchive("skin.conf", {{"config.ini", test::MainSection(http_.url()) + " ReleaseKeys='" +
                                                MinisignKeyLine(key->Public()) + "'\n"}});
  Publish("", "Checksums=sums.txt\n");
  std::string sums;
  for (const char* name : {"list.txt", "client.manifest"}) {
    sums += ChecksumLine(Sha256::HexOf(server_.Read(name)), name);
  }
  server_.Write("sums.txt", sums);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const Result<std::string> signature =
      SignMinisign(sums, *key, "seq=1 expires=" + FormatUtc(now + std::chrono::hours(24)));
  ASSERT_TRUE(signature.ok()) << signature.message();
  server_.Write("sums.txt.minisig", *signature);

  CopyClient();
  ASSERT_TRUE(DeleteFile(client_ / "BGM/01.mp3"));
  const std::string manifest = server_.Read("client.manifest");
  server_.Write("client.manifest", manifest + "file 5 " + Sha256::HexOf("12345") + " extra.txt\n");
  const Files before = ReadFiles(client_.path());
  const test::ToolRun refused = CliWithSkin({"--repair"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("client.manifest does not match the signed release\n"),
            std::string::npos)
      << refused.out;
  EXPECT_TRUE(ObjectsFetched().empty());
  Files after = ReadFiles(client_.path());
  after.erase("state.dat");
  Files expected = before;
  expected.erase("state.dat");
  EXPECT_EQ(after, expected);

  server_.Write("client.manifest", manifest);
  const test::ToolRun taken = CliWithSkin({"--repair"});
  EXPECT_EQ(taken.exit_code, 0) << taken.out << taken.err;
  ExpectLikeTheOperators();
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
