// GRF archives made by other tools and by the game's publisher: they must
// open, list and extract as their makers meant, and survive our edits.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Joins with "/" because VASK_REAL_FIXTURES_DIR is a directory set by the build; the macro must
// expand to a string.
std::string FixturePath(const std::string& name) {
  return std::string(VASK_REAL_FIXTURES_DIR) + "/" + name;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, before any fixture is opened. Inside a helper it would leave just the helper. The do/while
// makes it one statement.
#define SKIP_WITHOUT_FIXTURES()                                         \
  do {                                                                  \
    if (!DirectoryExists(VASK_REAL_FIXTURES_DIR)) {                     \
      GTEST_SKIP() << "no real archives at " << VASK_REAL_FIXTURES_DIR; \
    }                                                                   \
  } while (false)

// Opens a fixture without writing to it: the files are read-only.
bool OpenFixture(TStorageGRF& grf, const std::string& name) {
  auto file = FileStream::OpenRead(FixturePath(name));
  if (!file) {
    // A file that cannot be read marks the test as failed here. Without this, the rejection tests,
    // which expect false from this function, would pass on a missing fixture.
    ADD_FAILURE() << file.message();
    return false;
  }
  return grf.OpenStream(std::move(file).value(), FixturePath(name));
}

// Plain contents of every entry that extracts.
std::map<std::string, std::string> Extracted(TStorageGRF& grf) {
  std::map<std::string, std::string> contents;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    std::string text;
    if (grf.ExtractToString(walk.Current(), text))
      contents[std::string(walk.Current()->Name())] = text;
  }
  return contents;
}

// Compares name sets and contents without printing megabytes.
testing::AssertionResult SameContents(const std::map<std::string, std::string>& actual,
                                      const std::map<std::string, std::string>& expected) {
  std::string problems;
  // The first pass finds missing and differing entries, the second the surplus ones; both are
  // needed, since neither sees what the other reports. Names and sizes go into the message, so
  // contents of equal length that differ show the same number twice.
  for (const auto& [name, text] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      problems += " missing " + name + ";";
    } else if (it->second != text) {
      problems += " " + name + " differs (" + std::to_string(it->second.size()) + " bytes, " +
                  std::to_string(text.size()) + " expected);";
    }
  }
  for (const auto& [name, text] : actual) {
    if (!expected.contains(name)) problems += " unexpected " + name + ";";
  }
  if (problems.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems;
}

// A writable copy in a temporary folder.
std::string CopyFixture(const test::TempDir& dir, const std::string& name) {
  auto bytes = ReadWholeFile(FixturePath(name));
  // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded and
  // the copy becomes an empty file; value() is not called on the failed result.
  EXPECT_TRUE(bytes) << bytes.message();
  dir.Write(name, bytes.ok() ? bytes.value() : std::string());
  return dir / name;
}

// The tables below fill this by position, so the order of the fields must not change without
// changing the rows.
struct ValidCase {
  std::string name;
  std::string file;
  uint32_t version;
  uint32_t entries;
  uint32_t extract;  // entries whose data extracts
  bool allow_crypt;
};

// GoogleTest finds this through the namespace of the type, so it must stay beside ValidCase. A
// failure then shows the file name instead of a byte dump.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.file; }

// The plain TESTs further down share this suite name but do not derive from this class. The
// parameterized cases are registered under the prefix "Archives/", so a filter of
// GrfRealFixturesTest.* does not select them.
class GrfRealFixturesTest : public testing::TestWithParam<ValidCase> {};

TEST_P(GrfRealFixturesTest, OpensListsAndExtracts) {
  SKIP_WITHOUT_FIXTURES();
  const ValidCase& c = GetParam();
  TStorageGRF grf;
  ASSERT_TRUE(OpenFixture(grf, c.file)) << StorageErrorName(grf.LastError());
  EXPECT_EQ(grf.Version, c.version);
  // Both counts include the entries that cannot be extracted: an archive with 4 entries of which 2
  // extract still counts 4 here.
  EXPECT_EQ(grf.FileCount(), c.entries);
  EXPECT_EQ(grf.Files.Count(), c.entries);
  EXPECT_EQ(grf.AllowCrypt, c.allow_crypt);

  uint32_t extracted = 0;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    std::string text;
    if (grf.ExtractToString(leaf, text)) {
      ++extracted;
      EXPECT_EQ(text.size(), TStorageGRF::Entry(leaf)->RealSize) << leaf->Name();
    }
    EXPECT_EQ(grf.Files.GetObject(leaf->Name()), leaf) << "names are unique here";
  }
  EXPECT_EQ(extracted, c.extract);

  // In the hand-made archive 5 of 7 entries are handed over: the 4 that extract, plus "raw". The
  // other two, "folder" and "corrupted", already fail at reading the stored bytes.
  uint32_t handed = 0;
  grf.ExtractAll([&](std::string_view name, uint32_t size, TVaskFileFlag, bool raw, Stream& data) {
    EXPECT_TRUE(raw);
    // The callback gets a name and no leaf, so the entry is looked up again; this relies on the
    // unique names checked in the walk above. The size argument is the unpacked size, while the
    // stream holds the stored bytes and so matches CompressedSize.
    EXPECT_EQ(size, TStorageGRF::Entry(grf.Files.GetObject(name))->RealSize);
    EXPECT_EQ(data.Size(), TStorageGRF::Entry(grf.Files.GetObject(name))->CompressedSize);
    ++handed;
    return true;
  });
  // Only the hand-made archive has entries whose stored bytes are readable
  // but do not inflate.
  EXPECT_EQ(handed, c.file == "grfloader-with-files.grf" ? c.extract + 1 : c.extract);
}

// Columns follow ValidCase: test name, file, version, entries, extractable entries, AllowCrypt.
// The last two counts differ in two rows, 4 against 2 and 7 against 4. The empty archives check
// that zero entries still open.
INSTANTIATE_TEST_SUITE_P(
    Archives, GrfRealFixturesTest,
    testing::Values(
        ValidCase{"Herling102", "herling-test102.grf", 0x102, 9, 9, true},
        ValidCase{"Herling103", "herling-test103.grf", 0x103, 9, 9, true},
        ValidCase{"Herling200", "herling-test200.grf", 0x200, 9, 9, true},
        ValidCase{"Grflib102", "grflib-102-small.grf", 0x102, 8, 8, true},
        ValidCase{"Grflib103", "grflib-103-small.grf", 0x103, 8, 8, true},
        ValidCase{"Grflib200", "grflib-200-small.grf", 0x200, 8, 8, true},
        ValidCase{"Grflib102Empty", "grflib-102-empty.grf", 0x102, 0, 0, true},
        ValidCase{"Grflib103Empty", "grflib-103-empty.grf", 0x103, 0, 0, true},
        ValidCase{"Grflib200Empty", "grflib-200-empty.grf", 0x200, 0, 0, true},
        ValidCase{"OfficialPatch102", "grflib-102-small.gpf", 0x102, 4, 2, true},
        ValidCase{"Korangar", "korangar.grf", 0x200, 23, 23, true},
        ValidCase{"GrfLoaderEdgeCases", "grfloader-with-files.grf", 0x200, 7, 4, false},
        ValidCase{"GrfLoaderEmpty103", "grfloader-incorrect-version.grf", 0x103, 0, 0, false},
        ValidCase{"RagLite", "raglite-test.grf", 0x200, 4, 4, true},
        ValidCase{"RagLiteEmptyFiles", "raglite-missing-map-files.grf", 0x200, 11, 11, true},
        ValidCase{"MidgardRo", "midgardro-test.grf", 0x200, 4, 4, false},
        ValidCase{"PyGrfNoData", "pygrf-encoding.grf", 0x200, 4, 4, false}),
    test::CaseName());

struct RejectedCase {
  std::string name;
  std::string file;
  // Compared exactly, so a refusal for another reason fails the test.
  TStorageError error;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.file; }

class GrfRealRejectedTest : public testing::TestWithParam<RejectedCase> {};

TEST_P(GrfRealRejectedTest, RefusesWithTheExactCode) {
  SKIP_WITHOUT_FIXTURES();
  const RejectedCase& c = GetParam();
  TStorageGRF grf;
  EXPECT_FALSE(OpenFixture(grf, c.file));
  EXPECT_EQ(grf.LastError(), c.error) << StorageErrorName(grf.LastError());
  // A refused open must leave no partial list behind, even where the table does hold some readable
  // entries.
  EXPECT_EQ(grf.Files.Count(), 0u);
  EXPECT_FALSE(grf.TableLoaded());
}

// A file that is no archive gives seInvalidFile; one whose header is accepted but whose counts and
// table disagree gives seDataCorrupt.
INSTANTIATE_TEST_SUITE_P(Archives, GrfRealRejectedTest,
                         testing::Values(
                             // Seeds above the raw count: the entry count wraps far past the table.
                             RejectedCase{"SeedsAboveCount", "grflib-reg001.grf", seDataCorrupt},
                             // A 0x100 header promising 256 entries and no table at all.
                             RejectedCase{"HeaderOnly", "grflib-reg002.grf", seDataCorrupt},
                             // 8200 entries claimed, 8 in the table.
                             RejectedCase{"CountTooLarge100", "grflib-reg003.grf", seDataCorrupt},
                             RejectedCase{"CountTooLarge200", "grflib-reg004.grf", seDataCorrupt},
                             RejectedCase{"NotAnArchive", "grfloader-not-grf.grf", seInvalidFile}),
                         test::CaseName());

// The first name in each family is the 0x200 archive, which serves as the reference for the two
// older versions.
TEST(GrfRealFixturesTest, EveryVersionHoldsTheSameFiles) {
  SKIP_WITHOUT_FIXTURES();
  for (const auto& family : std::vector<std::vector<std::string>>{
           {"herling-test200.grf", "herling-test102.grf", "herling-test103.grf"},
           {"grflib-200-small.grf", "grflib-102-small.grf", "grflib-103-small.grf"}}) {
    TStorageGRF reference;
    ASSERT_TRUE(OpenFixture(reference, family[0]));
    const auto expected = Extracted(reference);
    // Extracted drops failures, so equal counts prove that each reference entry was extracted.
    // Otherwise an entry broken in both archives would go unnoticed.
    ASSERT_EQ(expected.size(), reference.FileCount());
    for (size_t i = 1; i < family.size(); ++i) {
      SCOPED_TRACE(family[i]);
      TStorageGRF grf;
      ASSERT_TRUE(OpenFixture(grf, family[i]));
      EXPECT_TRUE(SameContents(Extracted(grf), expected));
      // Deciphered, the stored bytes are those of the unenciphered twin.
      THashListEnumerator walk = grf.Files.GetEnumerator();
      while (walk.MoveNext()) {
        // Declared inside the loop so that each entry starts with empty streams.
        MemoryStream ours;
        MemoryStream theirs;
        ASSERT_TRUE(grf.ExtractToStreamRaw(walk.Current(), ours));
        ASSERT_TRUE(reference.ExtractToStreamRaw(reference.Files.GetObject(walk.Current()->Name()),
                                                 theirs));
        // Compared with == inside EXPECT_TRUE so that a mismatch prints the entry name and not
        // both buffers.
        EXPECT_TRUE(ours.data() == theirs.data()) << walk.Current()->Name();
      }
    }
  }
}

TEST(GrfRealFixturesTest, KnownContents) {
  SKIP_WITHOUT_FIXTURES();
  std::string test74;
  // 14 times "test " is 70 bytes, and the last "test" without a space makes 74.
  for (int i = 0; i < 14; ++i) test74 += "test ";
  test74 += "test";
  // The three "compressed" rows expect one text, whatever cipher lies over the stored bytes. Empty
  // entries must extract successfully to an empty string, and the name with byte 0xFB is matched
  // as a raw byte, not as UTF-8.
  const std::vector<std::tuple<std::string, std::string, std::string>> known = {
      {"midgardro-test.grf", "data\\test.txt", "Hello, GRF!"},
      {"midgardro-test.grf", "data\\texture\\test.bmp", "BM fake bitmap data"},
      {"midgardro-test.grf", "data\\subfolder\\nested\\file.txt", "Nested file content"},
      {"grfloader-with-files.grf", "compressed", test74},
      {"grfloader-with-files.grf", "compressed-des-header", test74},
      {"grfloader-with-files.grf", "compressed-des-full", test74},
      {"raglite-missing-map-files.grf", "data\\123.gat", ""},
      {"pygrf-encoding.grf", "data\\\xFB", ""},
  };
  for (const auto& [file, name, contents] : known) {
    SCOPED_TRACE(file + ": " + name);
    TStorageGRF grf;
    ASSERT_TRUE(OpenFixture(grf, file));
    std::string text;
    ASSERT_TRUE(grf.ExtractToString(name, text)) << StorageErrorName(grf.LastError());
    EXPECT_EQ(text, contents);
  }

  TStorageGRF herling;
  ASSERT_TRUE(OpenFixture(herling, "herling-test102.grf"));
  std::string text;
  ASSERT_TRUE(herling.ExtractToString("data\\idnum2itemdesctable.txt", text));
  EXPECT_EQ(text.size(), 2275666u);
  EXPECT_EQ(text.substr(0, 6), "501#\r\n");
  // The literal is split because a hex escape takes in as many hex digits as follow: joined, \xE6
  // and the "1" would be read as one escape.
  ASSERT_TRUE(
      herling.ExtractToString("data\\t2_\xB9\xE8\xB0\xE6"
                              "1-1.bmp",
                              text));
  EXPECT_EQ(text.substr(0, 2), "BM");

  TStorageGRF grflib;
  ASSERT_TRUE(OpenFixture(grflib, "grflib-103-small.grf"));
  ASSERT_TRUE(grflib.ExtractToString("data\\06guild_r.gat", text));  // header-only cipher
  EXPECT_EQ(text.substr(0, 4), "GRAT");
  // 5 is 1 + 4 and 3 is 1 + 2: the two entries share the lowest bit and differ in the bit that
  // goes with their cipher.
  EXPECT_EQ(TStorageGRF::Entry(grflib.Files.GetObject("data\\06guild_r.gat"))->Flags, 5);
  EXPECT_EQ(TStorageGRF::Entry(grflib.Files.GetObject("data\\06guild_r.rsw"))->Flags, 3);
}

TEST(GrfRealFixturesTest, OddEntriesOfTheHandMadeArchive) {
  SKIP_WITHOUT_FIXTURES();
  TStorageGRF grf;
  ASSERT_TRUE(OpenFixture(grf, "grfloader-with-files.grf"));
  std::string text;
  MemoryStream raw;
  EXPECT_FALSE(grf.ExtractToStreamRaw(grf.Files.GetObject("folder"), raw));
  // LastError is read straight after the call it belongs to, as a later failure replaces it: the
  // next one here is seDataCorrupt.
  EXPECT_EQ(grf.LastError(), seInvalidOperation);
  // Stored bytes that are no zlib stream.
  EXPECT_TRUE(grf.ExtractToStreamRaw(grf.Files.GetObject("raw"), raw));
  // Reading the stored bytes succeeded just before, so this failure comes from inflating them.
  EXPECT_FALSE(grf.ExtractToString("raw", text));
  EXPECT_EQ(grf.LastError(), seDataCorrupt);
  // Compressed size beyond its aligned size.
  EXPECT_FALSE(grf.ExtractToStreamRaw(grf.Files.GetObject("corrupted"), raw));
  EXPECT_EQ(grf.LastError(), seDataCorrupt);
  // Extraction on the same object must still work after the failures above.
  ASSERT_TRUE(grf.ExtractToString("big-compressed-des-full", text));
  EXPECT_EQ(text.size(), 658u);
  EXPECT_EQ(text.substr(0, 11), "Lorem ipsum");
}

TEST(GrfRealFixturesTest, DirectoryRecordsOfTheOfficialPatchAreSkipped) {
  SKIP_WITHOUT_FIXTURES();
  TStorageGRF grf;
  ASSERT_TRUE(OpenFixture(grf, "grflib-102-small.gpf"));
  std::vector<std::string> handed;
  grf.ExtractAll([&](std::string_view name, uint32_t, TVaskFileFlag, bool, Stream&) {
    handed.emplace_back(name);
    return true;
  });
  // Sorted so that the test does not depend on the order in which ExtractAll walks the entries.
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"data\\lua files\\datainfo\\accessoryid.lub",
                                              "data\\lua files\\datainfo\\accname.lub"}));
  EXPECT_FALSE(grf.ExtractToStreamRaw(grf.Files.GetObject("data\\lua files"),
                                      *std::make_unique<MemoryStream>()));
  EXPECT_EQ(grf.LastError(), seInvalidOperation);
}

// --- our edits on their archives -------------------------------------------

TEST(GrfRealFixturesTest, EditingAnArchiveWhoseTableSitsBeforeData) {
  SKIP_WITHOUT_FIXTURES();
  test::TempDir dir;
  const std::string path = CopyFixture(dir, "herling-test200.grf");
  // Holds what the archive should contain. Each edit is repeated on it, and the archive is
  // reopened from disk for comparison.
  std::map<std::string, std::string> model;
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(path));
    // The rest of the test means something only for this layout, so it is checked first.
    EXPECT_FALSE(grf.TableAtEnd());
    model = Extracted(grf);
    ASSERT_EQ(model.size(), 9u);
    // Only a deletion: the table must not be rewritten over the entries
    // that follow it, nor the file cut after it.
    ASSERT_TRUE(grf.Delete(std::string_view("data\\11001.txt")));
    model.erase("data\\11001.txt");
    ASSERT_TRUE(grf.Save());
  }
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(path));
    EXPECT_TRUE(SameContents(Extracted(grf), model));
    // Replacing an entry whose room is a multiple of four, not of eight:
    // 52900 stored bytes must not spill over into the next entry.
    const TGRFEntry before = *TStorageGRF::Entry(grf.Files.GetObject("data\\0_Tex1.bmp"));
    // 52900 is 4 * 13225 but not a multiple of 8. The 52899 new bytes round up to 52900 by four
    // and to 52904 by eight, four bytes more than the old room. The entry must therefore move,
    // which the changed Offset shows.
    ASSERT_EQ(before.AlignedSize, 52900u);
    std::string bytes(52899, '\0');
    // A varied pattern cut to the low byte: i = 1 gives 7919 >> 3 = 989, stored as 0xDD. The bytes
    // need not inflate, since the entry is deleted before the save.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    MemoryStream stored(bytes);
    ASSERT_TRUE(grf.AddRaw("data\\0_Tex1.bmp", stored, 1));
    EXPECT_NE(TStorageGRF::Entry(grf.Files.GetObject("data\\0_Tex1.bmp"))->Offset, before.Offset);
    ASSERT_TRUE(grf.Delete(std::string_view("data\\0_Tex1.bmp")));
    model.erase("data\\0_Tex1.bmp");
    MemoryStream added("new entry");
    ASSERT_TRUE(grf.Add("data\\added.txt", added));
    model["data\\added.txt"] = "new entry";
    ASSERT_TRUE(grf.Save());
  }
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(path));
  EXPECT_TRUE(SameContents(Extracted(grf), model));
  // 9 entries less two deleted plus one added makes 8. The count also catches a leftover entry
  // that does not extract, which SameContents cannot see.
  EXPECT_EQ(grf.FileCount(), model.size());
}

TEST(GrfRealFixturesTest, Version1ArchiveTakesDeletionsAndRenamesButNoData) {
  SKIP_WITHOUT_FIXTURES();
  test::TempDir dir;
  const std::string path = CopyFixture(dir, "grflib-102-small.grf");
  std::map<std::string, std::string> model;
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(path));
    model = Extracted(grf);
    MemoryStream data("refused");
    EXPECT_FALSE(grf.Add("data\\refused.txt", data));
    EXPECT_EQ(grf.LastError(), seInvalidOperation);
    // The refused Add must not mark the archive as changed.
    EXPECT_FALSE(grf.Modified());
    ASSERT_TRUE(grf.Delete(std::string_view("data\\06guild_r.rsw")));
    model.erase("data\\06guild_r.rsw");
    // The extension says which cipher the data has: a rename may not
    // change it, and may change everything else.
    EXPECT_FALSE(grf.Rename("data\\06guild_r.gat", "data\\renamed.bin"));
    EXPECT_EQ(grf.LastError(), seInvalidOperation);
    // The source was deleted above, so this fails even before the new extension matters.
    EXPECT_FALSE(grf.Rename("data\\06guild_r.rsw", "data\\renamed.gat"));
    // The extension check ignores case: .gat may become .GAT.
    ASSERT_TRUE(grf.Rename("data\\06guild_r.gat", "data\\renamed.GAT"));
    model["data\\renamed.GAT"] = model["data\\06guild_r.gat"];
    model.erase("data\\06guild_r.gat");
    // The new name is 39 characters against 29, so the saved table must make room for a longer
    // record.
    ASSERT_TRUE(
        grf.Rename("data\\texture\\chdesk-side1.bmp", "data\\a-much-longer-name-than-before.bmp"));
    model["data\\a-much-longer-name-than-before.bmp"] = model["data\\texture\\chdesk-side1.bmp"];
    model.erase("data\\texture\\chdesk-side1.bmp");
    ASSERT_TRUE(grf.Save());
  }
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(path));
  // Saving keeps the old version instead of converting the archive to 0x200.
  EXPECT_EQ(grf.Version, 0x102u);
  EXPECT_EQ(grf.Files.GetObject("data\\refused.txt"), nullptr);
  EXPECT_TRUE(SameContents(Extracted(grf), model));
}

}  // namespace
}  // namespace vask
