// Applying patches with TStorageManager end to end: patch archives of every
// layout, real GRF patches (enciphered ones too) and RGZ patches, into a GRF
// archive and into a client folder, each checked by reading the result back.
// Unsafe names, entries that cannot be written and damaged patches must fail
// with the storage's code and the name concerned, and unsafe names and
// damaged patches must leave the client folder exactly as it was.
#include "storage/storage_manager.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "storage/frame.h"
#include "storage/patch_integrity.h"
#include "storage/patch_names.h"
#include "storage/storage_grf.h"
#include "storage/storage_rgz.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/disk_full.h"
#include "support/grf_contents.h"
#include "support/held_open.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

using Contents = std::map<std::string, std::string>;

// VASK_REAL_FIXTURES_DIR has to come from the build as a string literal. The tests that use real
// fixtures skip themselves when a file is absent there, so a wrong folder shows up as skipped
// tests and not as failures.
const std::string kFixtures = VASK_REAL_FIXTURES_DIR;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

// The C++ standard fixes the sequence mt19937 gives for a seed, so the same size and seed yield
// the same bytes on each call and platform. ThorPatchTest relies on this: it builds an entry from
// RandomBytes(3000, 2) and calls it again for the expected value. The bytes hardly compress, so an
// entry made of them stays about as large inside a patch; the truncation and full disk tests need
// that.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Shifts the value out lowest byte first, so the result does not depend on the byte order of the
// machine. The cast keeps the low eight bits of each shift: 1000 is 0x3E8 and becomes E8 03 00 00.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

using test::ReadGrf;

// Every entry's flags, to see that enciphered entries arrive as plain ones.
std::vector<uint8_t> GrfFlags(const std::string& path) {
  // If the file cannot be opened, the && keeps value() from being called on the failed result. The
  // archive is read through a stream opened only for reading, so looking at the flags cannot alter
  // the file under test.
  auto file = FileStream::OpenRead(path);
  TStorageGRF grf;
  EXPECT_TRUE(file && grf.OpenStream(std::move(file).value(), path));
  std::vector<uint8_t> flags;
  // The flags come in the order the table hands entries out, without their names. That is enough
  // for a caller that expects the same value for each entry, but not for checking one particular
  // entry.
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) flags.push_back(TStorageGRF::Entry(walk.Current())->Flags);
  return flags;
}

// The ASSERT macros return only from this helper, which is why it returns void. A failure here is
// recorded, but the calling test runs on with whatever archive there is, so the first message in
// the log is the one to read.
void WriteGrf(const std::string& path, const Contents& contents) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(path));
  for (const auto& [name, bytes] : contents) {
    MemoryStream data(bytes);
    ASSERT_TRUE(grf.Add(name, data)) << name;
  }
  ASSERT_TRUE(grf.Save());
}

// Every file and folder under `root` (relative paths with '/'), with the
// contents of files: a snapshot to show that nothing changed.
Contents Tree(const std::string& root) {
  // Keys use '/' whatever the platform, while names inside a GRF archive keep their backslashes,
  // so the two kinds of Contents cannot be compared with each other. Folders get the marker
  // "<folder>" as their value, which makes a leftover empty folder visible as a difference too.
  // The root itself has no key, so an empty client folder gives an empty map.
  Contents tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).generic_string();
    tree[relative] = item.is_directory() ? "<folder>" : *ReadWholeFile(item.path().string());
  }
  return tree;
}

// One entry for VaskPatch. Only ftAdd uses `plain`; any other mode is written as a deletion of
// `name`, so this struct cannot produce an entry of an unknown mode. The test for that case builds
// its bytes by hand.
struct PatchEntry {
  std::string name;
  TVaskFileFlag mode;
  std::string plain;
};

// Builds an RGZ file record: 'f', a length byte that counts the name and its closing zero, the
// name, the zero, the data size in four bytes, then the data. For "a.txt" holding "a" that is 'f',
// 6, "a.txt", 0, 01 00 00 00, 'a'. The length is a single byte, so a name may have at most 254
// bytes.
std::string FileRecord(const std::string& name, const std::string& data) {
  return "f" + std::string(1, static_cast<char>(name.size() + 1)) + name + std::string(1, '\0') +
         Le32(static_cast<uint32_t>(data.size())) + data;
}

// Puts the records in the order folder, files, end and frames the whole as one stream. Every patch
// made here begins with a folder record for "data", so the single file test also shows that a
// folder record is not taken for the first file.
std::string RgzPatch(const std::vector<std::pair<std::string, std::string>>& files) {
  // The literal is split after \x05 because a hex escape takes every hex digit that follows: in
  // "\x05data" the letters d and a would become part of the escape. The 5 counts the four letters
  // and the zero appended after them.
  std::string content =
      "d\x05"
      "data" +
      std::string(1, '\0');
  for (const auto& [name, data] : files) content += FileRecord(name, data);
  // The end record: 'e', the length 4 for "end" and its zero, then the name. The explicit length 5
  // covers 'e', the length byte and three letters; the zero is added separately. The literal is
  // split here because the 'e' of "end" is a hex digit as well.
  content += std::string(
                 "e\x04"
                 "end",
                 5) +
             std::string(1, '\0');
  MemoryStream source(content);
  MemoryStream framed;
  EXPECT_TRUE(WriteFramedStream(source, framed));
  return framed.Take();
}

// Gives each test its own client folder, a separate folder for patches and a manager whose default
// archive is data.grf. Patches are kept out of the client folder so that a snapshot of it shows
// only what the manager did. The builders are public because the lambdas in the parameter rows
// call them from outside the class.
class StorageManagerTest : public testing::Test {
 public:
  // Writes a patch with the real writer and returns its path. An empty target leaves the choice of
  // archive to the manager. Names, modes and order are passed on as given, without any check,
  // which is how the unsafe name tests get their names into a patch.
  std::string VaskPatch(uint16_t version, TVaskDataType type, const std::string& target,
                        const std::vector<PatchEntry>& entries) {
    std::string path = downloads_ / ("p" + std::to_string(++made_) + ".tmp");
    auto writer = TVaskWriter::Create(path, version, type, target);
    EXPECT_TRUE(writer) << writer.message();
    // A failed result holds no writer to call. The failure is already recorded, and the path is
    // still returned, so the test goes on and fails at PatchFile.
    if (!writer) return path;
    for (const PatchEntry& entry : entries) {
      EXPECT_TRUE(entry.mode == ftAdd ? (*writer)->Add(entry.name, entry.plain)
                                      : (*writer)->Delete(entry.name));
    }
    EXPECT_TRUE((*writer)->Finish());
    return path;
  }
  std::string GrfPatch(const Contents& contents) {
    std::string path = downloads_ / ("g" + std::to_string(++made_) + ".tmp");
    WriteGrf(path, contents);
    return path;
  }
  // Stores raw bytes under a fresh .tmp name, as a patch would lie on disk after downloading.
  // Tests use it for patches no writer would produce: damaged, hand-built or not an archive at
  // all.
  std::string Download(const std::string& bytes) {
    std::string path = downloads_ / ("d" + std::to_string(++made_) + ".tmp");
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }
  // Appends the name without adding a separator, so it counts on client_.path() ending in one.
  std::string Client(const std::string& name) const { return client_.path() + name; }

 protected:
  // The client folder's parent is the test's own: a name that escaped the
  // client folder would land there, not in a folder other runs share.
  test::TempDir parent_;
  test::TempDir client_{parent_, "client"};
  test::TempDir downloads_;
  // Built from client_.path(), so it has to stay declared after client_: members are initialised
  // in the order of their declaration. For the same reason client_ has to follow parent_.
  TStorageManager manager_{"data.grf", client_.path()};
  // One counter serves all the patch builders, so patches made in the same test never share a file
  // name, even when several are alive at once.
  int made_ = 0;
};

// --- patch archives of every layout, into both kinds of target -------------

struct LayoutCase {
  std::string name;
  uint16_t version;
  TVaskDataType type;
  std::string target;  // the archive the patch names
};

class ManagerLayoutTest : public StorageManagerTest,
                          public testing::WithParamInterface<LayoutCase> {};

TEST_P(ManagerLayoutTest, AppliesAndReadsBack) {
  const LayoutCase& layout = GetParam();
  // Only the rows for versions 48 and 33 get delete entries. For 32 and 16 the patch just adds,
  // and old.txt is expected to survive, which the last checks of the folder branch test with
  // !deletes.
  const bool deletes = layout.version == 48 || layout.version == 33;
  const std::string noise = RandomBytes(200 * 1024, 3);
  // The three additions cover different paths: a.txt replaces an existing file, noise.bin is
  // 204800 bytes that hardly compress and lies in a folder that does not exist yet, and empty.txt
  // must arrive as an entry of zero bytes and not be dropped.
  std::vector<PatchEntry> entries = {{"data\\a.txt", ftAdd, "new a"},
                                     {"data\\sub\\noise.bin", ftAdd, noise},
                                     {"data\\empty.txt", ftAdd, ""}};
  if (deletes) {
    entries.push_back({"data\\old.txt", ftDelete, ""});
    // Deleting a name the target does not have must not fail the patch, nor keep the other entries
    // from being applied.
    entries.push_back({"data\\never-there.txt", ftDelete, ""});
  }
  const Contents before = {{"data\\a.txt", "old a"}, {"data\\old.txt", "old"}, {"keep.txt", "k"}};
  // Starting from `before` keeps keep.txt in the expected result. The patch never mentions it, so
  // a manager that rebuilt the target from the patch alone would fail here.
  Contents expected = before;
  expected["data\\a.txt"] = "new a";
  expected["data\\sub\\noise.bin"] = noise;
  expected["data\\empty.txt"] = "";
  if (deletes) expected.erase("data\\old.txt");

  // A patch without a target name goes into the manager's default archive, data.grf. The folder
  // rows have an empty target too, but never use this value.
  const std::string archive = layout.target.empty() ? "data.grf" : layout.target;
  if (layout.type == dtGRF) {
    WriteGrf(Client(archive), before);
  } else {
    // Only "data" is created. "data\sub" is left out, so the manager has to make the missing
    // folder for noise.bin by itself.
    ASSERT_TRUE(CreateDirectories(Client("data")));
    for (const auto& [name, bytes] : before) ASSERT_TRUE(WriteWholeFile(Client(name), bytes));
  }
  const std::string patch = VaskPatch(layout.version, layout.type, layout.target, entries);
  ASSERT_TRUE(manager_.PatchFile(patch)) << StorageErrorName(manager_.LastError()) << " "
                                         << manager_.ErrorFile() << " " << manager_.ErrorDetail();
  EXPECT_EQ(manager_.LastError(), seSuccess);
  EXPECT_EQ(manager_.FileName(), patch);

  // Each branch also checks the other target: an archive patch may leave no loose a.txt in the
  // folder, and a folder patch may not create data.grf.
  if (layout.type == dtGRF) {
    EXPECT_EQ(ReadGrf(Client(archive)), expected);
    EXPECT_FALSE(FileExists(Client("data\\a.txt")));
  } else {
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(*ReadWholeFile(Client(name)), bytes) << name;
    }
    EXPECT_EQ(FileExists(Client("data\\old.txt")), !deletes);
    EXPECT_FALSE(FileExists(Client("data.grf")));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManagerLayoutTest,
                         testing::Values(LayoutCase{"v48_DefaultGrf", 48, dtGRF, ""},
                                         LayoutCase{"v48_NamedGrf", 48, dtGRF, "custom.grf"},
                                         LayoutCase{"v48_Folder", 48, dtFile, ""},
                                         LayoutCase{"v33_DefaultGrf", 33, dtGRF, ""},
                                         LayoutCase{"v33_NamedGrf", 33, dtGRF, "custom.grf"},
                                         LayoutCase{"v33_Folder", 33, dtFile, ""},
                                         LayoutCase{"v32_NamedGrf", 32, dtGRF, "custom.grf"},
                                         LayoutCase{"v32_Folder", 32, dtFile, ""},
                                         LayoutCase{"v16_DefaultGrf", 16, dtGRF, ""},
                                         LayoutCase{"v16_Folder", 16, dtFile, ""}),
                         test::CaseName());

TEST_F(StorageManagerTest, NamedTargetArchiveIsCreatedWhenMissing) {
  const std::string patch = VaskPatch(48, dtGRF, "sub.grf", {{"x.txt", ftAdd, "x"}});
  ASSERT_TRUE(manager_.PatchFile(patch));
  EXPECT_EQ(ReadGrf(Client("sub.grf")), (Contents{{"x.txt", "x"}}));
  EXPECT_FALSE(FileExists(Client("data.grf")));
}

// Compares the raw bytes of the archive and not its entries, because a needless rewrite could hold
// the same entries and still change the file. The second patch shows that the folder target also
// takes the deletion of an absent file as success.
TEST_F(StorageManagerTest, DeletingOnlyAnAbsentNameLeavesTheArchiveAsItWas) {
  WriteGrf(Client("data.grf"), {{"a.txt", "a"}});
  const std::string before = *ReadWholeFile(Client("data.grf"));
  ASSERT_TRUE(manager_.PatchFile(VaskPatch(48, dtGRF, "", {{"nothere.txt", ftDelete, ""}})));
  EXPECT_EQ(*ReadWholeFile(Client("data.grf")), before);
  ASSERT_TRUE(manager_.PatchFile(VaskPatch(33, dtFile, "", {{"nothere.txt", ftDelete, ""}})));
}

TEST_F(StorageManagerTest, NoArchiveToPatchIsAFailure) {
  // With an empty default name and a patch that names no target, there is no archive to open. That
  // has to end in seOpenFailed and create nothing; an empty name must not be taken for some file
  // in the client folder.
  TStorageManager manager("", client_.path());
  EXPECT_FALSE(manager.PatchFile(VaskPatch(48, dtGRF, "", {{"x.txt", ftAdd, "x"}})));
  EXPECT_EQ(manager.LastError(), seOpenFailed);
  EXPECT_TRUE(std::filesystem::is_empty(client_.path()));
}

// --- GRF and RGZ patches ------------------------------------------------------

class RealGrfPatchTest : public StorageManagerTest,
                         public testing::WithParamInterface<std::string> {};

TEST_P(RealGrfPatchTest, MergesEveryFileIntoTheDefaultArchive) {
  const std::string source = Fixture(GetParam());
  if (!FileExists(source)) GTEST_SKIP() << "no fixture " << source;
  // Works on a copy, so the shared fixture stays as it is whatever the manager does with the patch
  // file it is given.
  const std::string patch = downloads_ / "patch.tmp";
  ASSERT_TRUE(CopyFile(source, patch, false));
  Contents expected = ReadGrf(source);
  // Without this check, a fixture read as empty would let the test pass although nothing had been
  // merged.
  ASSERT_FALSE(expected.empty());
  WriteGrf(Client("data.grf"), {{"keep.txt", "kept"}});
  expected["keep.txt"] = "kept";

  ASSERT_TRUE(manager_.PatchFile(patch))
      << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorFile();
  EXPECT_EQ(ReadGrf(Client("data.grf")), expected);
  // Enciphered entries are stored deciphered, as plain file entries.
  for (const uint8_t flags : GrfFlags(Client("data.grf"))) EXPECT_EQ(flags, kGRFFlagFile);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealGrfPatchTest,
                         testing::Values("herling-test102.grf", "herling-test103.grf",
                                         "grflib-102-small.gpf", "herling-test200.grf",
                                         "korangar.grf"),
                         [](const testing::TestParamInfo<std::string>& row) {
                           // Test names may hold only letters, digits and underscores, so every
                           // other character becomes '_': "korangar.grf" turns into korangar_grf.
                           // The cast matters because isalnum is undefined for negative values.
                           // Two fixtures that differ only in punctuation would get the same name,
                           // which GoogleTest does not accept.
                           std::string name;
                           for (const char c : row.param) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// One entry of each fate: a.txt is in both and takes the patch's contents, b.txt is only in the
// archive and stays, and c\d.txt is only in the patch and is added.
TEST_F(StorageManagerTest, OwnGrfPatchGoesIntoTheArchive) {
  WriteGrf(Client("data.grf"), {{"a.txt", "old"}, {"b.txt", "b"}});
  ASSERT_TRUE(manager_.PatchFile(GrfPatch({{"a.txt", "new"}, {"c\\d.txt", "d"}})));
  EXPECT_EQ(ReadGrf(Client("data.grf")),
            (Contents{{"a.txt", "new"}, {"b.txt", "b"}, {"c\\d.txt", "d"}}));
}

class RealRgzPatchTest : public StorageManagerTest,
                         public testing::WithParamInterface<std::string> {};

TEST_P(RealRgzPatchTest, WritesEveryFileIntoTheClientFolder) {
  const std::string source = Fixture(GetParam());
  if (!FileExists(source)) GTEST_SKIP() << "no fixture " << source;
  const std::string patch = downloads_ / "patch.tmp";
  ASSERT_TRUE(CopyFile(source, patch, false));
  Contents expected;
  {
    // The expected files are read with TStorageRGZ directly, and only file records count. The
    // surrounding block destroys the reader before the manager opens the same patch, so the test
    // itself cannot be what keeps the file in use.
    TStorageRGZ rgz;
    ASSERT_TRUE(rgz.Open(patch));
    ASSERT_TRUE(rgz.ExtractRecords(
        [&expected](TRGZRecordType type, std::string_view name, uint32_t, Stream& data) {
          std::string bytes;
          EXPECT_TRUE(data.ReadRest(bytes));
          if (type == TRGZRecordType::kFile) expected[std::string(name)] = bytes;
          return true;
        }));
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(manager_.PatchFile(patch))
      << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorFile();
  for (const auto& [name, bytes] : expected) {
    auto written = ReadWholeFile(Client(name));
    ASSERT_TRUE(written) << name;
    EXPECT_EQ(*written, bytes) << name;
  }
  // An RGZ patch goes into the folder even though the manager has a default archive, and data.grf
  // must not be created on the way. The second check makes sure that no ".temp" file is left
  // beside the patch.
  EXPECT_FALSE(FileExists(Client("data.grf")));
  EXPECT_FALSE(FileExists(patch + ".temp"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealRgzPatchTest,
                         testing::Values("raglite-test.rgz", "grflib-2011-9-9data_gm.rgz"),
                         [](const testing::TestParamInfo<std::string>& row) {
                           // Takes the part before the first '-', giving "raglite" and "grflib". A
                           // further fixture needs a different prefix made of letters, digits or
                           // underscores, or the test names would clash or be refused.
                           return row.param.substr(0, row.param.find('-'));
                         });

TEST_F(StorageManagerTest, EntryOfAnUnknownModeIsSkipped) {
  // Version 33, into the folder: an entry of mode 2 (name only), then a file.
  const std::string data("x\x9c\x4b\x04\x00\x00\x62\x00\x62", 9);  // zlib of "a"
  // The bytes are the signature with its zero, the number of entries (2) and the version 0x21,
  // which is 33. The first entry has mode 2, name length 5 and "x.txt", and no data. The zero
  // after it is the mode of the second entry, followed by its stored size 9, its real size 1, its
  // name and its data. If the reader expected sizes or data for the unknown mode, it would lose
  // its place and never find a.txt.
  const std::string bytes = std::string("ASSF (C) 2007 Ostrel DEV") + '\0' + Le32(2) +
                            std::string("\x21\x00\x00", 3) + "\x02\x05x.txt" + '\0' +
                            Le32(static_cast<uint32_t>(data.size())) + Le32(1) +
                            "\x05"
                            "a.txt" +
                            data;
  ASSERT_TRUE(manager_.PatchFile(Download(bytes)))
      << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorDetail();
  EXPECT_EQ(Tree(client_.path()), (Contents{{"a.txt", "a"}}));
}

// --- a client folder copied from Windows -----------------------------------

class LetterCaseTest;

// One patch and its effect on the folder LetterCaseTest sets up. `patch` is a function and not a
// path, because the rows are made before any fixture exists and the patch has to be written into
// the running test's own folder.
struct LetterCaseRow {
  std::string name;
  std::function<std::string(LetterCaseTest&)> patch;
  // What changes in the folder (native relative paths): new contents,
  // "<folder>" for a new folder, nothing for a removed file.
  std::map<std::string, std::optional<std::string>> changes;
  Contents archive;  // Data.grf afterwards
  // Needs "v/Name.txt", "v/NAME.txt" and "v/name.txt" side by side, which a
  // file system that folds case (Windows) cannot hold.
  bool needs_case_variants = false;
};

class LetterCaseTest : public StorageManagerTest,
                       public testing::WithParamInterface<LetterCaseRow> {
 protected:
  // The archive on disk is "Data.grf" while the manager was told "data.grf", so every row that
  // patches the default archive depends on the search ignoring case. Where the file system folds
  // case, the three files under "v" are one file, written three times.
  void SetUp() override {
    WriteGrf(Client("Data.grf"), {{"a.txt", "a"}});
    for (const auto& [name, bytes] :
         std::map<std::string, std::string>{{"Data/Texture/old.bmp", "old"},
                                            {"Del/Stale.TXT", "stale"},
                                            {"v/Name.txt", "N"},
                                            {"v/NAME.txt", "NN"},
                                            {"v/name.txt", "n"}}) {
      ASSERT_TRUE(CreateDirectories(Client(name.substr(0, name.rfind('/')))));
      ASSERT_TRUE(WriteWholeFile(Client(name), bytes));
    }
  }
};

TEST_P(LetterCaseTest, PatchesWhatExistsWhateverTheCase) {
  const LetterCaseRow& row = GetParam();
  // Three names were written into "v". Fewer than three found there means that some of them are
  // the same file, and the rows that choose between variants would have nothing to choose from.
  if (row.needs_case_variants && ListDirectory(Client("v"))->size() < 3) {
    GTEST_SKIP() << "the file system folds letter case";
  }
  // Taken before the patch runs, and then changed only by what the row lists. Everything not
  // listed must therefore stay the same, including the letter case of existing names.
  Contents expected = Tree(client_.path());
  for (const auto& [name, bytes] : row.changes) {
    if (bytes) {
      expected[name] = *bytes;
    } else {
      expected.erase(name);
    }
  }
  // Data.grf is left out of the comparison because its bytes may change; its entries are checked
  // separately at the end. Only this exact spelling is removed, so a second archive called
  // "data.grf" would stay in the tree and fail the test.
  expected.erase("Data.grf");
  ASSERT_TRUE(manager_.PatchFile(row.patch(*this)))
      << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorDetail();
  Contents tree = Tree(client_.path());
  tree.erase("Data.grf");
  EXPECT_EQ(tree, expected) << "no second tree, no second archive";
  EXPECT_EQ(ReadGrf(Client("Data.grf")), row.archive);
}

const Contents kArchiveAsItWas = {{"a.txt", "a"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, LetterCaseTest,
    testing::Values(
        LetterCaseRow{"DefaultArchiveInAnotherCase",
                      [](LetterCaseTest& fixture) {
                        return fixture.VaskPatch(48, dtGRF, "", {{"b.txt", ftAdd, "b"}});
                      },
                      {},
                      {{"a.txt", "a"}, {"b.txt", "b"}}},
        LetterCaseRow{"NamedArchiveInAnotherCase",
                      [](LetterCaseTest& fixture) {
                        return fixture.VaskPatch(33, dtGRF, "DATA.GRF", {{"b.txt", ftAdd, "b"}});
                      },
                      {},
                      {{"a.txt", "a"}, {"b.txt", "b"}}},
        LetterCaseRow{"GrfPatchIntoTheDefaultArchive",
                      [](LetterCaseTest& fixture) {
                        return fixture.GrfPatch({{"c.txt", "c"}});
                      },
                      {},
                      {{"a.txt", "a"}, {"c.txt", "c"}}},
        LetterCaseRow{
            "NewFileInAnExistingTree",
            [](LetterCaseTest& fixture) {
              return fixture.VaskPatch(48, dtFile, "", {{"data\\texture\\x.bmp", ftAdd, "x"}});
            },
            {{"Data/Texture/x.bmp", "x"}},
            kArchiveAsItWas},
        LetterCaseRow{
            "ReplaceInAnotherCase",
            [](LetterCaseTest& fixture) {
              // The patch spells both the folder and the file differently from the disk. The
              // expected key stays "Data/Texture/old.bmp": the contents are replaced, but the file
              // keeps the name it had.
              return fixture.VaskPatch(33, dtFile, "", {{"DATA\\Texture\\OLD.BMP", ftAdd, "new"}});
            },
            {{"Data/Texture/old.bmp", "new"}},
            kArchiveAsItWas},
        LetterCaseRow{"RgzPatchInAnotherCase",
                      [](LetterCaseTest& fixture) {
                        return fixture.Download(RgzPatch({{"data\\TEXTURE\\old.bmp", "rgz"}}));
                      },
                      {{"Data/Texture/old.bmp", "rgz"}},
                      kArchiveAsItWas},
        LetterCaseRow{
            "DeleteInAnotherCase",
            [](LetterCaseTest& fixture) {
              return fixture.VaskPatch(48, dtFile, "", {{"del\\stale.txt", ftDelete, ""}});
            },
            {{"Del/Stale.TXT", std::nullopt}},
            kArchiveAsItWas},
        LetterCaseRow{"ExactVariantWins",
                      [](LetterCaseTest& fixture) {
                        // All three spellings exist and one of them matches the entry exactly.
                        // That one has to be chosen, and the other two must keep their contents.
                        return fixture.VaskPatch(48, dtFile, "", {{"v\\name.txt", ftAdd, "x"}});
                      },
                      {{"v/name.txt", "x"}},
                      kArchiveAsItWas,
                      true},
        LetterCaseRow{"OtherwiseTheSmallestVariantInByteOrder",
                      [](LetterCaseTest& fixture) {
                        // No file is spelled nAME.txt, so byte order decides. 'N' sorts before
                        // 'n', which leaves NAME.txt and Name.txt, and 'A' (0x41) sorts before 'a'
                        // (0x61), so NAME.txt is taken. The rule makes the result independent of
                        // the order in which the file system lists the folder.
                        return fixture.VaskPatch(48, dtFile, "", {{"V\\nAME.txt", ftAdd, "x"}});
                      },
                      {{"v/NAME.txt", "x"}},
                      kArchiveAsItWas,
                      true},
        LetterCaseRow{
            "NewFoldersKeepThePatchsCase",
            [](LetterCaseTest& fixture) {
              // The existing "Data" is reused for "data", while Models and Sub are new and take
              // their spelling from the patch. Both new folders have to be listed in the changes,
              // because the snapshot counts folders too.
              return fixture.VaskPatch(48, dtFile, "", {{"data\\Models\\Sub\\x.rsm", ftAdd, "m"}});
            },
            {{"Data/Models", "<folder>"},
             {"Data/Models/Sub", "<folder>"},
             {"Data/Models/Sub/x.rsm", "m"}},
            kArchiveAsItWas}),
    test::CaseName());

#if !defined(_WIN32)
// POSIX file modes and owners.
mode_t ModeOf(const std::string& path) {
  // `struct` is needed because the function stat hides the type of the same name. The mask 07777
  // keeps the permission, set-id and sticky bits and drops the file type, so the result can be
  // compared with a plain mode such as 0750.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(StorageManagerTest, ReplacedProgramsKeepTheirModeAndOwnerAndStillRun) {
  // Only root can give a file to another user, so the owner checks run only then. The mode checks
  // and the runs of the scripts apply to every user.
  const bool root = ::geteuid() == 0;
  ASSERT_TRUE(WriteWholeFile(Client("start.sh"), "#!/bin/sh\nexit 3\n"));
  ASSERT_TRUE(CreateDirectories(Client("Tools")));
  ASSERT_TRUE(WriteWholeFile(Client("Tools/Setup.sh"), "#!/bin/sh\nexit 4\n"));
  // A launcher of the player's, written by an elevated patcher.
  if (root) {
    ASSERT_EQ(::chown(Client("start.sh").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(Client("start.sh").c_str(), 0750), 0);
  ASSERT_EQ(::chmod(Client("Tools/Setup.sh").c_str(), 0700), 0);
  const std::string patch = VaskPatch(48, dtFile, "",
                                      {{"start.sh", ftAdd, "#!/bin/sh\nexit 7\n"},
                                       {"tools\\setup.sh", ftAdd, "#!/bin/sh\nexit 9\n"},
                                       {"new.txt", ftAdd, "new"}});
  // With a umask of 022 a new file asked for with 0666 ends up as 0644, whatever umask the test
  // was started with. The umask belongs to the whole process, so it is put back before the ASSERT,
  // which could leave the test early.
  const mode_t saved = ::umask(022);
  const bool patched = manager_.PatchFile(patch);
  ::umask(saved);
  ASSERT_TRUE(patched) << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorDetail();

  EXPECT_EQ(ModeOf(Client("start.sh")), 0750u);
  EXPECT_EQ(ModeOf(Client("Tools/Setup.sh")), 0700u);
  EXPECT_EQ(ModeOf(Client("new.txt")), 0644u) << "a new file gets what any new file gets";
  if (root) {
    struct stat info {};
    ASSERT_EQ(::stat(Client("start.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  // The old scripts exit with 3 and 4, the new ones with 7 and 9. The right code therefore proves
  // two things at once: the contents were replaced, and the file can still be executed.
  for (const auto& [program, code] : {std::pair{"start.sh", 7}, std::pair{"Tools/Setup.sh", 9}}) {
    auto run = StartProcess("\"" + Client(program) + "\"", true);
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(*run, code) << program;
  }
}
#endif

// The game holds its files open: under Wine without a lock we see, on
// Windows letting others only read them.
class StorageManagerInUseIntegrationTest : public StorageManagerTest {};

TEST_F(StorageManagerInUseIntegrationTest, ArchiveOpenInAnotherProcessIsNotWritten) {
  WriteGrf(Client("Data.grf"), {{"a.txt", "a"}});
  const std::string before = *ReadWholeFile(Client("Data.grf"));
  const std::string patch = VaskPatch(48, dtGRF, "", {{"b.txt", ftAdd, "b"}});
  {
    // The block limits how long the other process holds the archive; the same patch is applied
    // again after it. The refused attempt must therefore leave both the archive and the patch file
    // fit for a second try. The error gives the path as spelled on disk, Data.grf, not the
    // configured data.grf.
    test::HeldOpenElsewhere game(Client("Data.grf"));
    ASSERT_TRUE(game.ok());
    EXPECT_FALSE(manager_.PatchFile(patch));
    EXPECT_EQ(manager_.LastError(), seFileInUse);
    EXPECT_EQ(manager_.ErrorFile(), Client("Data.grf"));
    EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
              Client("Data.grf") + " is in use");
    EXPECT_EQ(*ReadWholeFile(Client("Data.grf")), before);
  }
  ASSERT_TRUE(manager_.PatchFile(patch)) << "once the game has closed it";
  EXPECT_EQ(ReadGrf(Client("Data.grf")), (Contents{{"a.txt", "a"}, {"b.txt", "b"}}));
}

TEST_F(StorageManagerInUseIntegrationTest, FilesOpenInAnotherProcessAreNeitherReplacedNorDeleted) {
  ASSERT_TRUE(WriteWholeFile(Client("Ragexe.exe"), "old"));
  ASSERT_TRUE(WriteWholeFile(Client("gone.txt"), "g"));
  const Contents before = Tree(client_.path());
  // The patches are made before the files are held, so only the manager meets the held files. The
  // errors name an entry as the patch spells it, "ragexe.exe", while the last check shows that the
  // file on disk keeps the spelling "Ragexe.exe".
  const std::string replace = VaskPatch(48, dtFile, "", {{"ragexe.exe", ftAdd, "new"}});
  const std::string remove = VaskPatch(48, dtFile, "", {{"gone.txt", ftDelete, ""}});
  const std::string single = VaskPatch(48, dtFile, "", {{"x", ftAdd, "new"}});
  {
    test::HeldOpenElsewhere game(Client("Ragexe.exe"));
    test::HeldOpenElsewhere reader(Client("gone.txt"));
    ASSERT_TRUE(game.ok() && reader.ok());
    EXPECT_FALSE(manager_.PatchFile(replace));
    EXPECT_EQ(manager_.LastError(), seFileInUse);
    EXPECT_EQ(manager_.ErrorFile(), "ragexe.exe");
    EXPECT_FALSE(manager_.PatchFile(remove));
    EXPECT_EQ(manager_.ErrorFile(), "gone.txt");
    // A client update's extraction, one file without a patch around it.
    TStorageManager update("", client_.path());
    EXPECT_FALSE(update.ExtractSingleFile(single, "RAGEXE.exe"));
    EXPECT_EQ(update.LastError(), seFileInUse);
    EXPECT_EQ(Tree(client_.path()), before) << "the held files and no temporary file";
  }
  ASSERT_TRUE(manager_.PatchFile(replace));
  ASSERT_TRUE(manager_.PatchFile(remove));
  EXPECT_EQ(Tree(client_.path()), (Contents{{"Ragexe.exe", "new"}}));
}

// --- unsafe names ------------------------------------------------------------

// Where a name is refused: a device is only a danger as a file in the
// client folder, a zero byte or a name too long for a table record only
// in an archive.
enum class UnsafeIn { kBoth, kFolder, kArchive };

// A name and where it must be refused. Most rows keep the default kBoth; the narrower values make
// the test also check that the name is accepted where it does no harm.
struct UnsafeCase {
  std::string name;
  std::string entry;
  UnsafeIn where = UnsafeIn::kBoth;
};

class UnsafeNameTest : public StorageManagerTest, public testing::WithParamInterface<UnsafeCase> {
 protected:
  // Puts the same two entries into the folder and into data.grf, so one list of patch entries has
  // something to delete and something to overwrite in either target.
  void SetUp() override {
    ASSERT_TRUE(CreateDirectories(Client("data")));
    ASSERT_TRUE(WriteWholeFile(Client("data/keep.txt"), "keep"));
    ASSERT_TRUE(WriteWholeFile(Client("data/old.txt"), "old"));
    WriteGrf(Client("data.grf"), {{"data\\keep.txt", "keep"}, {"data\\old.txt", "old"}});
  }
  bool InFolder() const { return GetParam().where != UnsafeIn::kArchive; }
  bool InArchive() const { return GetParam().where != UnsafeIn::kFolder; }
  // Applies the patch, which must be refused for `bad` with nothing changed.
  void ExpectRefused(const std::string& patch, const std::string& bad) {
    // Everything is compared, including the bytes of data.grf, so neither a partly applied patch
    // nor a rewritten archive goes unnoticed. ErrorFile has to be exactly the bad name, while
    // ErrorDetail only has to contain it.
    const Contents before = Tree(client_.path());
    EXPECT_FALSE(manager_.PatchFile(patch));
    EXPECT_EQ(manager_.LastError(), seInvalidFile);
    EXPECT_EQ(manager_.ErrorFile(), bad);
    EXPECT_NE(manager_.ErrorDetail().find(bad), std::string::npos) << manager_.ErrorDetail();
    EXPECT_EQ(Tree(client_.path()), before);
    // The parent folder should hold the client folder and what is inside it, hence the size of the
    // client's tree plus one for the client folder itself. A file written to "..\vask-escaped.txt"
    // would make it plus two.
    EXPECT_EQ(Tree(parent_.path()).size(), Tree(client_.path()).size() + 1)
        << "nothing beside the client folder";
  }
  // Applies the patch, which must store `bad` in data.grf and leave every
  // file of the folder as it was.
  void ExpectStoredInTheArchive(const std::string& patch, const std::string& bad) {
    Contents before = Tree(client_.path());
    before.erase("data.grf");
    ASSERT_TRUE(manager_.PatchFile(patch))
        << StorageErrorName(manager_.LastError()) << " " << manager_.ErrorDetail();
    const Contents archive = ReadGrf(Client("data.grf"));
    // The conditional avoids at(), which throws for a missing key. "escaped" is the content each
    // of the patches gives the bad entry, so this checks that the name was stored whole, with its
    // own data.
    EXPECT_EQ(archive.count(bad) == 1 ? archive.at(bad) : "<missing>", "escaped");
    EXPECT_EQ(archive.count("data\\new.txt"), 1u);
    Contents after = Tree(client_.path());
    after.erase("data.grf");
    EXPECT_EQ(after, before);
  }
};

TEST_P(UnsafeNameTest, IsRefusedBeforeAnythingChangesWhereItIsUnsafe) {
  const std::string& bad = GetParam().entry;
  EXPECT_EQ(PatchNameProblem(bad).empty(), !InFolder());
  EXPECT_EQ(PatchNameProblem(bad, dtFile).empty(), !InFolder());
  EXPECT_EQ(PatchNameProblem(bad, dtGRF).empty(), !InArchive());
  // The bad name comes third, after an addition and a deletion, and before an overwrite. A manager
  // that checked each name only when it reached the entry would already have written new.txt and
  // removed old.txt, and the snapshot would show it.
  const std::vector<PatchEntry> entries = {{"data\\new.txt", ftAdd, "new"},
                                           {"data\\old.txt", ftDelete, ""},
                                           {bad, ftAdd, "escaped"},
                                           {"data\\keep.txt", ftAdd, "overwritten"}};
  // All the combinations run on one fixture without a reset. Refused patches change nothing, and
  // storing the same entries again gives the same archive, as deleting old.txt a second time does
  // no harm.
  for (const uint16_t version : {48, 33}) {
    for (const TVaskDataType type : {dtFile, dtGRF}) {
      SCOPED_TRACE("patch archive version " + std::to_string(version) +
                   (type == dtFile ? " into the folder" : " into data.grf"));
      const bool unsafe = type == dtFile ? InFolder() : InArchive();
      if (unsafe) {
        ExpectRefused(VaskPatch(version, type, "", entries), bad);
      } else if (type == dtGRF) {
        ExpectStoredInTheArchive(VaskPatch(version, type, "", entries), bad);
      }
    }
  }
  // A GRF patch cannot even carry a name its table cannot hold.
  if (GetParam().where != UnsafeIn::kArchive) {
    SCOPED_TRACE("GRF patch");
    const std::string patch = GrfPatch({{"data\\new.txt", "new"}, {bad, "escaped"}});
    // GRF patches always go into an archive here, so only the archive's rule counts: a device name
    // such as "CON" is stored, while a path that climbs out is refused.
    if (InArchive()) {
      ExpectRefused(patch, bad);
    } else {
      ExpectStoredInTheArchive(patch, bad);
    }
  }
  if (InFolder()) {
    SCOPED_TRACE("RGZ patch");
    ExpectRefused(Download(RgzPatch({{"data\\new.txt", "new"}, {bad, "escaped"}})), bad);
  }
  if (InFolder()) {
    // The target archive is a file in the client folder.
    SCOPED_TRACE("as the target archive");
    // The entry itself is harmless here and the type is dtGRF, yet the folder's rules apply to the
    // bad name. A target called "..\x" or "CON" would otherwise be opened as a file on disk.
    ExpectRefused(VaskPatch(48, dtGRF, bad, {{"data\\new.txt", ftAdd, "new"}}), bad);
  }
}

// The row with the zero inside gives its length, 12, because a string made from the bare literal
// would end at the zero and the name would become harmless. The long name has 5 + 250 = 255 bytes,
// one more than an archive accepts.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeNameTest,
    testing::Values(UnsafeCase{"ParentFolder", "..\\vask-escaped.txt"},
                    UnsafeCase{"ParentFolderInside", "data\\..\\..\\vask-escaped.txt"},
                    UnsafeCase{"ParentWithSlashes", "data/../../vask-escaped.txt"},
                    UnsafeCase{"ParentWithTrailingDot", "...\\vask-escaped.txt"},
                    UnsafeCase{"Absolute", "\\tmp\\vask-escaped.txt"},
                    UnsafeCase{"AbsoluteSlash", "/tmp/vask-escaped.txt"},
                    UnsafeCase{"Unc", "\\\\server\\share\\vask-escaped.txt"},
                    UnsafeCase{"Drive", "C:\\vask-escaped.txt"},
                    UnsafeCase{"DriveRelative", "c:vask-escaped.txt"},
                    UnsafeCase{"Device", "CON", UnsafeIn::kFolder},
                    UnsafeCase{"DeviceWithExtension", "data\\nul.txt", UnsafeIn::kFolder},
                    UnsafeCase{"DeviceLowerCase", "data\\lpt1", UnsafeIn::kFolder},
                    UnsafeCase{"DeviceCom9", "COM9.log", UnsafeIn::kFolder},
                    UnsafeCase{"DeviceWithBlank", "aux .txt", UnsafeIn::kFolder},
                    UnsafeCase{"ZeroInside", std::string("data\\a\0b.txt", 12), UnsafeIn::kArchive},
                    UnsafeCase{"LongerThanATableRecord", "data\\" + std::string(250, 'x'),
                               UnsafeIn::kArchive}),
    test::CaseName());

struct NameCheckCase {
  std::string name;
  std::string entry;
  std::string in_folder;   // the problem, or empty
  std::string in_archive;  // the problem, or empty
};

class PatchNamesTest : public testing::TestWithParam<NameCheckCase> {};

// Checks both functions against one table. PatchNameProblem returns the bare reason, or an empty
// string; CheckPatchName turns it into a Status with the name in front. Called without a target,
// both have to judge as strictly as for the client folder.
TEST_P(PatchNamesTest, SaysWhatIsWrongForEachTarget) {
  const NameCheckCase& row = GetParam();
  EXPECT_EQ(PatchNameProblem(row.entry), row.in_folder);
  EXPECT_EQ(PatchNameProblem(row.entry, dtFile), row.in_folder);
  EXPECT_EQ(PatchNameProblem(row.entry, dtGRF), row.in_archive);
  // An unknown target is treated as strictly as the folder.
  EXPECT_EQ(PatchNameProblem(row.entry, static_cast<TVaskDataType>(7)), row.in_folder);
  const Status folder = CheckPatchName(row.entry, dtFile);
  const Status archive = CheckPatchName(row.entry, dtGRF);
  // A failure reads like "..\x": leads to a parent folder, with the name in quotes. An accepted
  // name gives an empty message, so the text alone also tells success from failure.
  EXPECT_EQ(folder.message(),
            row.in_folder.empty() ? "" : "\"" + row.entry + "\": " + row.in_folder);
  EXPECT_EQ(static_cast<bool>(folder), row.in_folder.empty());
  EXPECT_EQ(CheckPatchName(row.entry).message(), folder.message());
  EXPECT_EQ(static_cast<bool>(archive), row.in_archive.empty());
  EXPECT_EQ(archive.message(),
            row.in_archive.empty() ? "" : "\"" + row.entry + "\": " + row.in_archive);
}

const std::string kParent = "leads to a parent folder";
const std::string kDevice = "names a device";
const std::string kTooLong = "is longer than the 254 bytes an archive table record holds";

// The accepted rows mark the edges of the rules: two dots inside a name, COM10 and LPT0 beside the
// real device numbers, a colon that is not a drive prefix, and exactly 254 bytes. The last row
// breaks two rules at once and fixes which one is reported: the folder, which has no length limit,
// names the parent folder, and the archive names the length.
INSTANTIATE_TEST_SUITE_P(
    Names, PatchNamesTest,
    testing::Values(
        NameCheckCase{"Plain", "data\\a.txt", "", ""},
        NameCheckCase{"TwoDotsInAName", "a..b.txt", "", ""},
        NameCheckCase{"Hidden", "data\\.hidden", "", ""},
        NameCheckCase{"DotsBeforeAName", "data\\..x", "", ""},
        NameCheckCase{"DeviceAsAPrefix", "console.txt", "", ""},
        NameCheckCase{"NoSuchCom", "COM10", "", ""}, NameCheckCase{"NoSuchLpt", "LPT0", "", ""},
        NameCheckCase{"BothSeparators", "data/sub\\x.txt", "", ""},
        NameCheckCase{"DeviceWithUnderscore", "con_x.txt", "", ""},
        NameCheckCase{"Cp949", "data\\\xB8\xF3\xBD\xBA\xC5\xCD.spr", "", ""},
        NameCheckCase{"ColonInside", "data\\x:y", "", ""},
        NameCheckCase{"LongestForATableRecord", std::string(254, 'n'), "", ""},
        NameCheckCase{"Empty", "", "is empty", "is empty"},
        NameCheckCase{"Parent", "..\\x", kParent, kParent},
        NameCheckCase{"ParentWithBlank", "data\\.. \\x", kParent, kParent},
        NameCheckCase{"Absolute", "\\x", "is an absolute path", "is an absolute path"},
        NameCheckCase{"Unc", "//server/x", "is a network (UNC) path", "is a network (UNC) path"},
        NameCheckCase{"Drive", "d:x", "has a drive prefix", "has a drive prefix"},
        NameCheckCase{"Device", "data\\CON", kDevice, ""},
        NameCheckCase{"DeviceWithExtension", "Prn.txt", kDevice, ""},
        NameCheckCase{"DeviceFolder", "aux\\x.txt", kDevice, ""},
        NameCheckCase{"ZeroInside", std::string("a\0b", 3), "", "has a zero byte inside"},
        NameCheckCase{"TooLongForATableRecord", std::string(255, 'n'), "", kTooLong},
        NameCheckCase{"TooLongAndParent", "..\\" + std::string(255, 'n'), kParent, kTooLong}),
    test::CaseName());

// --- entries that cannot be written -----------------------------------------

TEST_F(StorageManagerTest, DirectoryInTheWayOfAFileFailsWithItsName) {
  // A folder sits exactly where the file has to go. Nothing is claimed about b.txt, because
  // version 48 hands entries out in the order of its table and b.txt may come before or after the
  // failure.
  ASSERT_TRUE(CreateDirectories(Client("data/a.txt")));
  const std::string patch =
      VaskPatch(48, dtFile, "", {{"b.txt", ftAdd, "b"}, {"data\\a.txt", ftAdd, "a"}});
  EXPECT_FALSE(manager_.PatchFile(patch));
  EXPECT_EQ(manager_.LastError(), seOpenFailed);
  EXPECT_EQ(manager_.ErrorFile(), "data\\a.txt");
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
            "Cannot open data\\a.txt");
}

TEST_F(StorageManagerTest, FileInTheWayOfAFolderFailsWithTheEntryName) {
  // Here a plain file stands where a folder is needed. The error has to name the entry, not the
  // folder that could not be made, and the file in the way must be neither removed nor replaced.
  ASSERT_TRUE(WriteWholeFile(Client("data"), "a file"));
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(33, dtFile, "", {{"data\\a.txt", ftAdd, "a"}})));
  EXPECT_EQ(manager_.LastError(), seOpenFailed);
  EXPECT_EQ(manager_.ErrorFile(), "data\\a.txt");
  EXPECT_EQ(*ReadWholeFile(Client("data")), "a file");
}

TEST_F(StorageManagerTest, FileInUseFailsWithItsName) {
  ASSERT_TRUE(WriteWholeFile(Client("a.txt"), "old"));
  ASSERT_TRUE(WriteWholeFile(Client("b.txt"), "old"));
  // The lock is held by this same process through an open stream, so `held` has to stay alive
  // while PatchFile runs. The second half does the same for a deletion, which has to be refused
  // with the same code.
  auto held = FileStream::Open(Client("a.txt"), FileAccess::kReadWrite, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  ASSERT_TRUE(held);
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(33, dtFile, "", {{"a.txt", ftAdd, "new"}})));
  EXPECT_EQ(manager_.LastError(), seFileInUse);
  EXPECT_EQ(manager_.ErrorFile(), "a.txt");
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()), "a.txt is in use");

  auto held_b = FileStream::Open(Client("b.txt"), FileAccess::kReadWrite, FileShare::kExclusive,
                                 FileCreate::kOpenExisting);
  ASSERT_TRUE(held_b);
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(48, dtFile, "", {{"b.txt", ftDelete, ""}})));
  EXPECT_EQ(manager_.LastError(), seFileInUse);
  EXPECT_EQ(manager_.ErrorFile(), "b.txt");
  held->reset();  // Windows lets nobody read a file held exclusively
  EXPECT_EQ(*ReadWholeFile(Client("a.txt")), "old");
  EXPECT_TRUE(FileExists(Client("b.txt")));
}

TEST_F(StorageManagerTest, TargetArchiveInUseFailsWithItsPath) {
  WriteGrf(Client("data.grf"), {{"a.txt", "a"}});
  auto held = FileStream::Open(Client("data.grf"), FileAccess::kReadWrite, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  ASSERT_TRUE(held);
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(48, dtGRF, "", {{"b.txt", ftAdd, "b"}})));
  EXPECT_EQ(manager_.LastError(), seFileInUse);
  // For an archive the error gives its full path, whereas a file in the folder is named as the
  // patch's entry. No entry is at fault when the target itself cannot be opened.
  EXPECT_EQ(manager_.ErrorFile(), Client("data.grf"));
}

#if defined(__linux__)
TEST_F(StorageManagerTest, ADiskThatFillsFailsThePatchWithItsReasonAndThrowsNothing) {
  WriteGrf(Client("data.grf"), {{"a.txt", "a"}});
  const std::string patch =
      VaskPatch(48, dtGRF, "", {{"big.bin", ftAdd, RandomBytes(256 * 1024, 9)}});
  // Starts as true so that an exception, which would skip the assignment, cannot look like the
  // expected failure.
  bool patched = true;
  {
    // The patch holds 256 KiB that hardly compress and is itself larger than the limit, so it has
    // to be made before this block. Checking the archive comes after it, when the limit is gone
    // again. "File too large" is the Linux text for EFBIG, the error of a write past a file size
    // limit.
    test::DiskFullAt disk(64 * 1024);
    EXPECT_NO_THROW(patched = manager_.PatchFile(patch));
  }
  EXPECT_FALSE(patched);
  EXPECT_EQ(manager_.LastError(), seOpenFailed);
  EXPECT_EQ(manager_.ErrorFile(), "big.bin");
  EXPECT_EQ(manager_.ErrorDetail(), Client("data.grf") + ": write error: File too large");
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()), "Cannot open big.bin");
  EXPECT_EQ(ReadGrf(Client("data.grf")), (Contents{{"a.txt", "a"}}));

  // Into the client folder the same: the storage's code, nothing thrown.
  const std::string to_folder =
      VaskPatch(48, dtFile, "", {{"big.bin", ftAdd, RandomBytes(256 * 1024, 9)}});
  {
    test::DiskFullAt disk(64 * 1024);
    EXPECT_NO_THROW(patched = manager_.PatchFile(to_folder));
  }
  EXPECT_FALSE(patched);
  EXPECT_EQ(manager_.LastError(), seOpenFailed);
  EXPECT_EQ(manager_.ErrorFile(), "big.bin");
  // A write that stops halfway must not leave a file under its final name, where it would look
  // complete.
  EXPECT_FALSE(FileExists(Client("big.bin")));
}
#endif

TEST_F(StorageManagerTest, TargetArchiveThatIsAFolderFails) {
  ASSERT_TRUE(CreateDirectories(Client("data.grf")));
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(48, dtGRF, "", {{"b.txt", ftAdd, "b"}})));
  EXPECT_EQ(manager_.LastError(), seOpenFailed);
  EXPECT_EQ(manager_.ErrorFile(), Client("data.grf"));
}

TEST_F(StorageManagerTest, EntryTheArchiveRefusesFailsWithItsName) {
  // A version 1 archive takes deletions but no data. (A name too long for
  // the table no longer gets this far: see UnsafeNameTest.)
  const std::string source = Fixture("herling-test102.grf");
  if (!FileExists(source)) GTEST_SKIP() << "no fixture " << source;
  ASSERT_TRUE(CopyFile(source, Client("data.grf"), false));
  Contents expected = ReadGrf(source);
  // Makes sure the fixture really has this entry; otherwise the deletion would do nothing and the
  // test would prove less than it claims. Version 33 keeps the order of the list, so the deletion
  // comes first, new.txt fails, and later.txt is never reached.
  ASSERT_EQ(expected.erase("data\\11001.txt"), 1u);
  const std::string patch = VaskPatch(
      33, dtGRF, "",
      {{"data\\11001.txt", ftDelete, ""}, {"new.txt", ftAdd, "n"}, {"later.txt", ftAdd, "l"}});
  EXPECT_FALSE(manager_.PatchFile(patch));
  EXPECT_EQ(manager_.LastError(), seInvalidOperation);
  EXPECT_EQ(manager_.ErrorFile(), "new.txt");
  EXPECT_EQ(manager_.LastFile(), "new.txt");
  // What went in before is saved: the archive stays readable throughout.
  EXPECT_EQ(ReadGrf(Client("data.grf")), expected);
}

TEST_F(StorageManagerTest, DataIntoAVersion1ArchiveFailsWithTheEntryName) {
  const std::string source = Fixture("herling-test102.grf");
  if (!FileExists(source)) GTEST_SKIP() << "no fixture " << source;
  ASSERT_TRUE(CopyFile(source, Client("data.grf"), false));
  const std::string before = *ReadWholeFile(Client("data.grf"));
  EXPECT_FALSE(manager_.PatchFile(VaskPatch(48, dtGRF, "", {{"new.txt", ftAdd, "n"}})));
  EXPECT_EQ(manager_.LastError(), seInvalidOperation);
  EXPECT_EQ(manager_.ErrorFile(), "new.txt");
  // Unlike the test above, nothing succeeds before the failure, so there is nothing to save and
  // the archive has to stay the same byte for byte.
  EXPECT_EQ(*ReadWholeFile(Client("data.grf")), before);
}

// --- damaged patches ------------------------------------------------------------

// --- THOR patches: the field's signature and integrity lists ---------------

struct ThorCase {
  std::string name;
  TVaskDataType target;
  TIntegrityCover cover;
};

class ThorPatchTest : public StorageManagerTest, public testing::WithParamInterface<ThorCase> {
 protected:
  // old.txt lies in the folder for every row, and in the archive only when that is the target. It
  // is there to be found unchanged, both after a successful patch and after a refused one.
  void SetUp() override {
    if (GetParam().target == dtGRF) WriteGrf(Client("data.grf"), {{"old.txt", "kept"}});
    client_.Write("old.txt", "kept");
  }
  // A THOR patch of a.txt and data\\b.txt with an integrity list, as
  // `vaskpack patch make --signature thor --integrity ...` makes one.
  std::string Thor() {
    std::string path = downloads_ / ("t" + std::to_string(++made_) + ".tmp");
    auto writer = TVaskWriter::Create(path, 48, GetParam().target, "", TVaskSignature::kThor);
    EXPECT_TRUE(writer) << writer.message();
    (*writer)->SetIntegrity(GetParam().cover);
    EXPECT_TRUE((*writer)->Add("a.txt", kA));
    EXPECT_TRUE((*writer)->Add("data\\b.txt", RandomBytes(3000, 2)));
    EXPECT_TRUE((*writer)->Finish());
    return path;
  }
  // What the target holds, to compare before and after.
  Contents Target() {
    // The tree already holds the raw bytes of data.grf. The extra key adds what a reader of the
    // archive gets for a.txt, with an empty string when there is no such entry, so a change shows
    // both in the file and through the table.
    Contents now = Tree(client_.path());
    if (GetParam().target == dtGRF) now["<entries>"] = ReadGrf(Client("data.grf"))["a.txt"];
    return now;
  }
  const std::string kA = "first file";
};

TEST_P(ThorPatchTest, AppliesWithoutItsIntegrityList) {
  ASSERT_TRUE(manager_.PatchFile(Thor(), "0001.thor")) << manager_.ErrorDetail();
  if (GetParam().target == dtGRF) {
    const Contents grf = ReadGrf(Client("data.grf"));
    // Three entries are old.txt from SetUp and the two from the patch. The integrity list travels
    // in the patch as data.integrity and serves only for checking, so it must reach neither the
    // archive nor the folder.
    EXPECT_EQ(grf.size(), 3u);
    EXPECT_EQ(grf.at("a.txt"), kA);
    EXPECT_EQ(grf.at("data\\b.txt"), RandomBytes(3000, 2));
    EXPECT_FALSE(grf.contains("data.integrity"));
  } else {
    EXPECT_EQ(client_.Read("a.txt"), kA);
    EXPECT_EQ(client_.Read("data/b.txt"), RandomBytes(3000, 2));
  }
  EXPECT_FALSE(FileExists(Client("data.integrity")));
}

TEST_P(ThorPatchTest, AFailingLineRefusesThePatchWithTheTargetUnchanged) {
  const std::string patch = Thor();
  std::string bytes = *ReadWholeFile(patch);
  // Finds the entry in the patch by compressing the same text again. This works only as long as
  // test::Compress and the patch writer give identical bytes; if the compression settings of one
  // change, the ASSERT below stops the test before it damages the wrong place.
  const std::string stored = test::Compress(kA);
  const size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos);
  bytes[at + stored.size() - 2] ^= 0x10;  // in the Adler-32: it still inflates, wrongly checked
  ASSERT_TRUE(WriteWholeFile(patch, bytes));
  const Contents before = Target();

  EXPECT_FALSE(manager_.PatchFile(patch, "0001.thor"));
  EXPECT_EQ(manager_.LastError(), seDataCorrupt);
  EXPECT_EQ(manager_.ErrorFile(), "0001.thor: a.txt");
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
            "0001.thor: a.txt is corrupted");
  EXPECT_EQ(Target(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThorPatchTest,
    testing::Values(ThorCase{"IntoAGrfOverInflatedBytes", dtGRF, TIntegrityCover::kDecompressed},
                    ThorCase{"IntoAGrfOverStoredBytes", dtGRF, TIntegrityCover::kCompressed},
                    ThorCase{"IntoTheFolderOverInflatedBytes", dtFile,
                             TIntegrityCover::kDecompressed},
                    ThorCase{"IntoTheFolderOverStoredBytes", dtFile, TIntegrityCover::kCompressed}),
    test::CaseName());

// Entries that are not zlib streams (GRF Editor's LZMA, the publisher's
// own) are copied into a GRF archive as they are; into the client folder,
// where they must be inflated, they refuse the patch, naming it and the
// entry, with no file half-written.
TEST_F(StorageManagerTest, DataThatDoesNotInflateIsCopiedIntoAnArchiveAndRefusedByTheFolder) {
  // The length 15 is given because the bytes contain zeros: five binary ones and the ten of " lzma
  // data". AddRaw puts them into the patch untouched, with 4000 as the size they claim to have
  // when unpacked.
  const std::string not_zlib("\x5d\x00\x00\x80\x00 lzma data", 15);
  const auto patch = [&](TVaskDataType type) {
    std::string path = downloads_ / ("z" + std::to_string(++made_) + ".tmp");
    auto writer = TVaskWriter::Create(path, 48, type, "", TVaskSignature::kThor);
    EXPECT_TRUE(writer);
    EXPECT_TRUE((*writer)->Add("a.txt", "plain"));
    EXPECT_TRUE((*writer)->AddRaw("b.spr", not_zlib, 4000));
    EXPECT_TRUE((*writer)->Finish());
    return path;
  };
  ASSERT_TRUE(manager_.PatchFile(patch(dtGRF), "0001.thor")) << manager_.ErrorDetail();
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Client("data.grf")));
  MemoryStream stored;
  // Read raw, since these bytes could not be inflated. The claimed size of 4000 has to survive the
  // copy as well, although the manager never had 4000 bytes in hand to count.
  ASSERT_TRUE(grf.ExtractToStreamRaw(grf.Files.GetObject("b.spr"), stored));
  EXPECT_EQ(stored.data(), not_zlib);
  EXPECT_EQ(TStorageGRF::Entry(grf.Files.GetObject("b.spr"))->RealSize, 4000u);
  // Closes the archive before the snapshot below reads data.grf as a plain file.
  grf.Close();

  const Contents before = Tree(client_.path());
  EXPECT_FALSE(manager_.PatchFile(patch(dtFile), "0002.thor"));
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
            "0002.thor: b.spr is corrupted");
  Contents after = Tree(client_.path());
  after.erase("a.txt");  // whether it came first depends on the table's order
  EXPECT_EQ(after, before) << "no b.spr, whole or in part, and no temporary file";
}

// What the player is shown names a downloaded patch as the list does, never
// as the temporary file it was downloaded to.
TEST_F(StorageManagerTest, FailuresOfThePatchFileNameItAsShown) {
  const std::string unknown = Download("no archive at all");
  EXPECT_FALSE(manager_.PatchFile(unknown, "0007.thor"));
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
            "0007.thor is an invalid file");
  std::string cut = *ReadWholeFile(VaskPatch(48, dtGRF, "", {{"a.txt", ftAdd, "a"}}));
  // Cutting three bytes leaves the start of the patch intact. It is still recognised as an archive
  // and so counts as corrupted, whereas the plain text above is no archive at all and counts as an
  // invalid file.
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(manager_.PatchFile(Download(cut), "0008.thor"));
  EXPECT_EQ(ApplyErrorMessage(manager_.LastError(), manager_.ErrorFile()),
            "0008.thor is corrupted");
}

class DamagedPatchTest;

// `make` returns the bytes and not a path, so a row can take a good patch and spoil it before the
// test writes it out. It is a function because the good patch needs the running fixture's folders.
struct DamagedCase {
  std::string name;
  std::function<std::string(DamagedPatchTest&)> make;  // the patch's bytes
  TStorageError error;
};

class DamagedPatchTest : public StorageManagerTest,
                         public testing::WithParamInterface<DamagedCase> {
 public:
  std::string Bytes(const std::string& path) { return *ReadWholeFile(path); }
  // The 5000 random bytes of b.txt hardly compress. Version 33 keeps each entry's data behind its
  // header, so cutting the last 100 bytes lands inside the data of b.txt, the last entry, after a
  // complete a.txt. Nothing may be written even so, not even the undamaged a.txt.
  std::string Vask(uint16_t version, TVaskDataType type) {
    return Bytes(VaskPatch(version, type, "",
                           {{"a.txt", ftAdd, "a"}, {"b.txt", ftAdd, RandomBytes(5000, 1)}}));
  }
};

TEST_P(DamagedPatchTest, FailsWithTheCodeAndChangesNothing) {
  const std::string patch = Download(GetParam().make(*this));
  EXPECT_FALSE(manager_.PatchFile(patch));
  EXPECT_EQ(manager_.LastError(), GetParam().error);
  // No name to show is passed to PatchFile here, so the error names the patch by its path. The
  // empty client folder also means that data.grf was not created for a patch that turned out to be
  // damaged.
  EXPECT_EQ(manager_.ErrorFile(), patch);
  EXPECT_TRUE(std::filesystem::is_empty(client_.path()));
  EXPECT_FALSE(FileExists(patch + ".temp"));
}

// Takes the bytes by value, so the caller's copy stays whole. `count` must not exceed the size, as
// the subtraction is unsigned and would wrap to a huge length.
std::string CutLast(std::string bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPatchTest,
    testing::Values(
        DamagedCase{
            "TruncatedTable48",
            [](DamagedPatchTest& patch_test) { return CutLast(patch_test.Vask(48, dtGRF), 3); },
            seDataCorrupt},
        DamagedCase{
            "TruncatedEntry33",
            [](DamagedPatchTest& patch_test) { return CutLast(patch_test.Vask(33, dtFile), 100); },
            seDataCorrupt},
        DamagedCase{
            "TruncatedEntry16",
            [](DamagedPatchTest& patch_test) { return CutLast(patch_test.Vask(16, dtFile), 1); },
            seDataCorrupt},
        DamagedCase{"Version49",
                    [](DamagedPatchTest& patch_test) {
                      std::string b = patch_test.Vask(48, dtGRF);
                      // The header starts with 24 characters of signature, a zero and four bytes
                      // for the number of entries, so the version begins at 24 + 1 + 4 = 29. Its
                      // low byte goes from 48 to 49, and everything after it stays valid.
                      b[29] = 49;
                      return b;
                    },
                    seInvalidVersion},
        DamagedCase{"TruncatedGrf",
                    [](DamagedPatchTest& patch_test) {
                      return CutLast(patch_test.Bytes(patch_test.GrfPatch({{"a.txt", "a"}})), 4);
                    },
                    seDataCorrupt},
        DamagedCase{"GrfWatermark",
                    [](DamagedPatchTest& patch_test) {
                      std::string b = patch_test.Bytes(patch_test.GrfPatch({{"a.txt", "a"}}));
                      b[20] = 9;
                      return b;
                    },
                    seInvalidWatermark},
        DamagedCase{"RgzBodyFlipped",
                    [](DamagedPatchTest&) {
                      std::string b = RgzPatch({{"a.txt", "aaaaaaaaaaaaaaaaaaaaa"}});
                      // Flips one bit in the middle and leaves the length alone, so the damage can
                      // be found only by unpacking or checking the stream, not by its size.
                      b[b.size() / 2] ^= 0x40;
                      return b;
                    },
                    seDataCorrupt},
        DamagedCase{"RgzRecordPastTheEnd",
                    [](DamagedPatchTest&) {
                      // The record claims 1000 bytes but only the five of "short" follow. The
                      // framing around it is made correctly, so the stream unpacks without an
                      // error and only the reading of the records can notice the shortage.
                      const std::string content =
                          "f\x06"
                          "a.txt" +
                          std::string(1, '\0') + Le32(1000) + "short";
                      MemoryStream source(content);
                      MemoryStream framed;
                      EXPECT_TRUE(WriteFramedStream(source, framed));
                      return framed.Take();
                    },
                    seDataCorrupt},
        DamagedCase{"NoArchiveAtAll",
                    [](DamagedPatchTest&) { return std::string("just some text, no patch"); },
                    seInvalidFile}),
    test::CaseName());

TEST_F(StorageManagerTest, MissingPatchFailsWithoutACode) {
  EXPECT_FALSE(manager_.PatchFile(downloads_ / "missing.tmp"));
  // A missing patch returns false while the code stays seSuccess and no file is named. Callers
  // therefore have to go by the return value: the code alone would read as success.
  EXPECT_EQ(manager_.LastError(), seSuccess);
  EXPECT_EQ(manager_.ErrorFile(), "");
}

TEST_F(StorageManagerTest, PatchFileInUseIsNotApplied) {
  const std::string patch = VaskPatch(48, dtFile, "", {{"a.txt", ftAdd, "a"}});
  auto held = FileStream::Open(patch, FileAccess::kReadWrite, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  ASSERT_TRUE(held);
  EXPECT_FALSE(manager_.PatchFile(patch));
  EXPECT_EQ(manager_.LastError(), seFileInUse);
  EXPECT_EQ(manager_.ErrorFile(), patch);
  EXPECT_FALSE(FileExists(Client("a.txt")));
}

// --- single files -------------------------------------------------------------

TEST_F(StorageManagerTest, SingleFileIsWrittenUnderTheOverrideName) {
  const std::string patch = VaskPatch(48, dtGRF, "", {{"whatever\\patcher.exe", ftAdd, "MZ.."}});
  TStorageManager manager("", client_.path());
  ASSERT_TRUE(manager.ExtractSingleFile(patch, "tmp.exe"));
  // The patch is made for a GRF archive, but a single file goes into the client folder under the
  // override name. The entry's own folder "whatever" must not be created; its original name is
  // still to be had from LastFile.
  EXPECT_EQ(Tree(client_.path()), (Contents{{"tmp.exe", "MZ.."}}));
  EXPECT_EQ(manager.LastFile(), "whatever\\patcher.exe");
}

TEST_F(StorageManagerTest, SingleFileTakesOnlyTheFirstEntryOfEachKind) {
  // Version 48 hands "a" out first (bucket 97), whatever the record order.
  const std::string vask =
      VaskPatch(48, dtFile, "", {{"b", ftAdd, "second"}, {"a", ftAdd, "first"}});
  const std::string rgz = Download(RgzPatch({{"one.txt", "first"}, {"two.txt", "second"}}));
  const std::string grf = GrfPatch({{"a", "first"}, {"b", "second"}});
  for (const std::string& patch : {vask, rgz, grf}) {
    SCOPED_TRACE(patch);
    TStorageManager manager("", client_.path());
    ASSERT_TRUE(manager.ExtractSingleFile(patch, "client.exe"));
    EXPECT_EQ(Tree(client_.path()), (Contents{{"client.exe", "first"}}));
    // Empties the folder for the next kind of patch. Otherwise the client.exe of the round before
    // could pass for the result of the next one.
    ASSERT_TRUE(DeleteFile(Client("client.exe")));
  }
}

TEST_F(StorageManagerTest, SingleFileOfNoArchiveWritesNothing) {
  TStorageManager manager("", client_.path());
  // Bytes that are no archive count as success with nothing written, unlike in PatchFile, which
  // fails for them. A true result therefore does not prove that tmp.exe exists. A missing source
  // does return false.
  EXPECT_TRUE(manager.ExtractSingleFile(Download("plain text"), "tmp.exe"));
  EXPECT_EQ(manager.LastError(), seSuccess);
  EXPECT_TRUE(std::filesystem::is_empty(client_.path()));
  EXPECT_FALSE(manager.ExtractSingleFile(downloads_ / "missing", "tmp.exe"));
}

TEST_F(StorageManagerTest, SingleFileOfADamagedArchiveFailsWithItsCode) {
  std::string bytes = *ReadWholeFile(GrfPatch({{"a", "first"}}));
  bytes[20] = 9;  // the watermark
  const std::string patch = Download(bytes);
  TStorageManager manager("", client_.path());
  EXPECT_FALSE(manager.ExtractSingleFile(patch, "tmp.exe"));
  EXPECT_EQ(manager.LastError(), seInvalidWatermark);
  EXPECT_EQ(manager.ErrorFile(), patch);
  EXPECT_TRUE(std::filesystem::is_empty(client_.path()));
}

TEST_F(StorageManagerTest, SingleFileThatCannotBeWrittenFails) {
  ASSERT_TRUE(CreateDirectories(Client("tmp.exe")));
  TStorageManager manager("", client_.path());
  EXPECT_FALSE(
      manager.ExtractSingleFile(VaskPatch(33, dtFile, "", {{"x", ftAdd, "x"}}), "tmp.exe"));
  EXPECT_EQ(manager.LastError(), seOpenFailed);
  // The override name is reported, not the entry's name "x", because that is the path that could
  // not be opened.
  EXPECT_EQ(manager.ErrorFile(), "tmp.exe");
}

TEST_F(StorageManagerTest, PatchAfterASingleFileAppliesEveryEntry) {
  TStorageManager manager("", client_.path());
  // ExtractSingleFile stops after one entry. The same manager must not carry that limit over into
  // PatchFile, or only "a" of the three files would be written.
  ASSERT_TRUE(manager.ExtractSingleFile(VaskPatch(33, dtFile, "", {{"x", ftAdd, "x"}}), "x.exe"));
  ASSERT_TRUE(manager.PatchFile(
      VaskPatch(33, dtFile, "", {{"a", ftAdd, "1"}, {"b", ftAdd, "2"}, {"c", ftAdd, "3"}})));
  EXPECT_EQ(Tree(client_.path()), (Contents{{"x.exe", "x"}, {"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(StorageManagerTest, ExtractLimitStopsAfterThatManyEntries) {
  // Reaching the limit is a success, not an error. Version 33 hands entries out in the order they
  // were written, which is why the two files are known to be "a" and "b", and LastFile names the
  // last one applied.
  manager_.SetExtractLimit(2);
  ASSERT_TRUE(manager_.PatchFile(
      VaskPatch(33, dtFile, "", {{"a", ftAdd, "1"}, {"b", ftAdd, "2"}, {"c", ftAdd, "3"}})));
  EXPECT_EQ(Tree(client_.path()), (Contents{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(manager_.LastFile(), "b");
}

// Two of the texts leave the name out: "Invalid Operation", and "Unknown Error", which is also
// what seSuccess gives. The function is thus only useful after a failure that has set a code.
TEST(ApplyErrorMessageTest, NamesTheFileWhereTheTextHasIt) {
  EXPECT_EQ(ApplyErrorMessage(seFileNotFound, "p.tmp"), "p.tmp not found!");
  EXPECT_EQ(ApplyErrorMessage(seInvalidFile, "..\\x"), "..\\x is an invalid file");
  EXPECT_EQ(ApplyErrorMessage(seDataCorrupt, "p.tmp"), "p.tmp is corrupted");
  EXPECT_EQ(ApplyErrorMessage(seInvalidOperation, "x"), "Invalid Operation");
  EXPECT_EQ(ApplyErrorMessage(seOpenFailed, "data.grf"), "Cannot open data.grf");
  EXPECT_EQ(ApplyErrorMessage(seSuccess, "x"), "Unknown Error");
}

}  // namespace
}  // namespace vask
