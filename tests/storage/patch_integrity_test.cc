// The integrity lines of THOR patches: how lines are read, a line holding
// in either convention, every way a patch fails its list, patches the
// writer makes with a list of their own, and the real patches of the field.
#include "storage/patch_integrity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

using test::Compress;

// Builds the little-endian integers of the archive by shifting the value, so the result is the
// same on a host of either byte order. The cast keeps the low eight bits of each shift: 0x11223344
// becomes 44 33 22 11.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// --- reading lines --------------------------------------------------------

struct ParseCase {
  std::string name;
  std::string text;
  // Expected names and values in text order. A vector of pairs rather than a map, so order and
  // repeated names count in the comparison.
  std::vector<std::pair<std::string, uint32_t>> lines;
};

class ParseIntegrityTest : public testing::TestWithParam<ParseCase> {};

// Collects what the parser kept and compares it whole, so a line dropped, added or out of order
// fails the case.
TEST_P(ParseIntegrityTest, KeepsEveryLineWithAHexadecimalValue) {
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const TIntegrityLine& line : ParseIntegrity(GetParam().text)) {
    got.emplace_back(std::string(line.Name), line.Crc);
  }
  EXPECT_EQ(got, GetParam().lines);
}

// The cases fix the grammar. The last equals sign splits a line: "x=y.txt=0x2" gives the name
// "x=y.txt" and the value 2. Blanks around a value are dropped, but one inside it ("12 34") spoils
// the line, as do nine digits, which overflow 32 bits, a sign and an empty name. A spoiled line is
// skipped without ending the parse, which is why g=0x6 after all of them must still come back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIntegrityTest,
    testing::Values(ParseCase{"Empty", "", {}},
                    ParseCase{"AsThorWritesIt",
                              "data\\a.txt=0xc93798a9\r\nb.yml=0xC32C6B7D\r\n",
                              {{"data\\a.txt", 0xC93798A9}, {"b.yml", 0xC32C6B7D}}},
                    ParseCase{"LastLineWithoutEnd", "a=0x1", {{"a", 1}}},
                    ParseCase{"WithoutPrefixAndWithBlanks",
                              "a= 00ff \nb=\tABCDEF01\n",
                              {{"a", 0xFF}, {"b", 0xABCDEF01}}},
                    ParseCase{"UpperCasePrefix", "a=0X10\n", {{"a", 0x10}}},
                    ParseCase{"NameWithAnEqualsSign", "x=y.txt=0x2\n", {{"x=y.txt", 2}}},
                    ParseCase{"NameKeptAsItStands", " a b \\c=0x3\n", {{" a b \\c", 3}}},
                    ParseCase{"LinesWithoutEqualsSkipped", "just text\n\r\n\na=0x4\n", {{"a", 4}}},
                    ParseCase{"ValuesNotHexadecimalSkipped",
                              "a=0xZZ\nb=\nc=0x\nd=0x123456789\ne=-1\nf=12 34\n=0x5\ng=0x6\n",
                              {{"g", 6}}}),
    test::CaseName());

TEST(IntegrityLineTest, WritesWhatTheReaderReadsAsThorWritesIt) {
  EXPECT_EQ(IntegrityLine("data\\a.txt", 0xC93798A9), "data\\a.txt=0xC93798A9\r\n");
  // The two ends of the value range: zero must still be written as a value, and 0xFFFFFFFF must be
  // read back without overflowing.
  const std::string text = IntegrityLine("a", 0) + IntegrityLine("b", 0xFFFFFFFF);
  const std::vector<TIntegrityLine> lines = ParseIntegrity(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Name, "b");
  EXPECT_EQ(lines[1].Crc, 0xFFFFFFFFu);
  // The CRC-32 of these nine digits is the usual check value of that algorithm; a wrong
  // polynomial, start value or final inversion would change it.
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u) << "the IEEE polynomial";
}

// --- checking patches -----------------------------------------------------

struct Stored {
  std::string name;
  std::string bytes;  // as stored: a zlib stream, or anything else
  // Inflated size as the file table states it. For bytes that are no zlib stream it is a mere
  // claim: kLzma says 100 for 14 stored bytes.
  uint32_t real_size;
};

Stored Zlib(const std::string& name, const std::string& plain) {
  return {name, Compress(plain), static_cast<uint32_t>(plain.size())};
}

// A version 48 THOR patch assembled by hand, so that its integrity list can
// say anything at all.
std::string ThorArchive(const std::vector<Stored>& entries) {
  std::string data;
  std::string records;
  // Size of the header, 40 bytes: 24 of signature text, one byte, the entry count (4), the version
  // (2), one byte, then the table's stored size and its offset (4 each). It must match what the
  // return statement writes, or every offset in the archive is off.
  const uint32_t data_at = 24 + 1 + 4 + 2 + 1 + 8;
  for (const Stored& entry : entries) {
    // One table record: a length byte, the name, a zero byte, then offset, stored size and
    // inflated size. The length has a single byte, so names must stay within 255 bytes. The offset
    // counts from the start of the file and is taken before this entry's bytes are appended: the
    // first entry lies at 40, and if it stores 30 bytes the next lies at 70.
    records += static_cast<char>(entry.name.size()) + entry.name + '\0' +
               Le32(data_at + static_cast<uint32_t>(data.size())) +
               Le32(static_cast<uint32_t>(entry.bytes.size())) + Le32(entry.real_size);
    data += entry.bytes;
  }
  const std::string table = Compress(records);
  // Header, entry data, then the compressed table, whose offset is therefore 40 plus the size of
  // all data. The version needs its explicit length of 2, since a plain literal would end at its
  // zero byte.
  return std::string("ASSF (C) 2007 Aeomin DEV") + '\x01' +
         Le32(static_cast<uint32_t>(entries.size())) + std::string("\x30\x00", 2) + '\0' +
         Le32(static_cast<uint32_t>(table.size())) +
         Le32(data_at + static_cast<uint32_t>(data.size())) + data + table;
}

struct CheckCase {
  std::string name;
  std::vector<Stored> entries;
  TStorageError error;
  // Empty where the patch is expected to pass.
  std::string entry;  // the one named by a failure
};

class CheckIntegrityTest : public testing::TestWithParam<CheckCase> {
 protected:
  test::TempDir dir_;
};

// Opening must succeed in every case, also for entries that do not inflate, so that the verdict
// comes from CheckIntegrity alone.
TEST_P(CheckIntegrityTest, EveryLineHoldsOrThePatchFailsNamingTheFirstThatDoesNot) {
  const CheckCase& c = GetParam();
  const std::string path = dir_ / "patch.thor";
  ASSERT_TRUE(WriteWholeFile(path, ThorArchive(c.entries)));
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path)) << StorageErrorName(patch.LastError());
  const TIntegrityResult result = CheckIntegrity(patch);
  EXPECT_EQ(result.Error, c.error) << result.Detail;
  EXPECT_EQ(result.Entry, c.entry);
  // An empty name is found in any string, so the search says something just for failures.
  if (!result.ok()) {
    EXPECT_NE(result.Detail.find(c.entry), std::string::npos) << result.Detail;
  }
}

const std::string kPlain = "the bytes a line covers";
const std::string kOther = "other bytes entirely";
// Built from kPlain during static initialization, which runs in order of definition within a file:
// it has to stay below it.
const Stored kA = Zlib("data\\a.txt", kPlain);
// Not a zlib stream: what GRF Editor stores for data compressed otherwise.
const Stored kLzma{"data\\b.spr", std::string("\x5d\x00\x00\x80\x00 not zlib", 14), 100};

Stored List(const std::string& text) { return Zlib("data.integrity", text); }
std::string Line(const std::string& name, uint32_t crc) { return IntegrityLine(name, crc); }

// A line holds if its value is the CRC of either the inflated or the stored bytes, judged line by
// line, so one list may mix both. Where the data does not inflate, the stored bytes alone decide.
// FirstFailingLineInListOrder has two bad lines, a wrong value for z.txt and then the absent
// y.txt; the first decides both the error and the name. List("") is a zlib stream of no bytes,
// while EmptyStoredList stores nothing at all, and both count as a list without lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckIntegrityTest,
    testing::Values(
        CheckCase{"NoList", {kA}, seSuccess, ""},
        CheckCase{"EmptyList", {kA, List("")}, seSuccess, ""},
        CheckCase{"EmptyStoredList", {kA, {"data.integrity", "", 0}}, seSuccess, ""},
        CheckCase{"OverInflatedBytes", {kA, List(Line(kA.name, Crc32(kPlain)))}, seSuccess, ""},
        CheckCase{"OverStoredBytes", {kA, List(Line(kA.name, Crc32(kA.bytes)))}, seSuccess, ""},
        CheckCase{"OverStoredBytesThatDoNotInflate",
                  {kLzma, List(Line(kLzma.name, Crc32(kLzma.bytes)))},
                  seSuccess,
                  ""},
        CheckCase{"OneLineInEachConvention",
                  {kA, List(Line(kA.name, Crc32(kPlain)) + Line(kA.name, Crc32(kA.bytes)))},
                  seSuccess,
                  ""},
        CheckCase{"LinesThatAreNotChecksSkipped",
                  {kA, List("# made by hand\r\n" + std::string(kA.name) + "=none\r\n")},
                  seSuccess,
                  ""},
        CheckCase{
            "ALineForTheListItselfIsNoCheck", {kA, List(Line("data.integrity", 1))}, seSuccess, ""},
        CheckCase{
            "FailsInflated", {kA, List(Line(kA.name, Crc32(kOther)))}, seDataCorrupt, kA.name},
        CheckCase{"FailsWhereNeitherConventionHolds",
                  {kLzma, List(Line(kLzma.name, Crc32(kOther)))},
                  seDataCorrupt,
                  kLzma.name},
        CheckCase{"FirstFailingLineInListOrder",
                  {kA, Zlib("z.txt", kOther),
                   List(Line("z.txt", 7) + Line(kA.name, Crc32(kPlain)) + Line("y.txt", 1))},
                  seDataCorrupt,
                  "z.txt"},
        CheckCase{"NamesAnAbsentEntry",
                  {kA, List(Line(kA.name, Crc32(kPlain)) + Line("data\\gone.txt", 1))},
                  seFileNotFound,
                  "data\\gone.txt"},
        CheckCase{"NamesAreExact",
                  {kA, List(Line("DATA\\A.TXT", Crc32(kPlain)))},
                  seFileNotFound,
                  "DATA\\A.TXT"},
        CheckCase{"ListThatDoesNotInflate",
                  {kA, {"data.integrity", "not zlib", 10}},
                  seDataCorrupt,
                  "data.integrity"}),
    test::CaseName());

// Entries that share their stored bytes (GRF Editor stores equal content
// once) are each checked.
TEST(CheckIntegritySharedTest, EveryEntryOfSharedBytesIsChecked) {
  test::TempDir dir;
  std::vector<Stored> entries;
  std::string list;
  for (int i = 0; i < 50; ++i) {
    entries.push_back(Zlib("pal" + std::to_string(i), kPlain));
    list += Line("pal" + std::to_string(i), Crc32(kPlain));
  }
  // Placed last, so fifty lines must hold before this one is reached. Its value is the CRC of
  // kPlain, which fits neither the inflated nor the stored form of kOther.
  entries.push_back(Zlib("odd", kOther));
  list += Line("odd", Crc32(kPlain));  // claims the shared bytes: wrong
  entries.push_back(List(list));
  ASSERT_TRUE(WriteWholeFile(dir / "p.thor", ThorArchive(entries)));
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(dir / "p.thor"));
  const TIntegrityResult result = CheckIntegrity(patch);
  EXPECT_EQ(result.Error, seDataCorrupt);
  EXPECT_EQ(result.Entry, "odd");
}

// The writer's lists read back as holding in every layout and both
// conventions; a byte changed in an entry's stored data makes its line fail.
TEST(IntegrityWriterTest, ListsTheWriterMakesHoldUntilAByteChanges) {
  test::TempDir dir;
  // Eight rounds, four versions by two covers, each writing to the same path again.
  for (const uint16_t version : {16, 32, 33, 48}) {
    for (const TIntegrityCover cover :
         {TIntegrityCover::kDecompressed, TIntegrityCover::kCompressed}) {
      SCOPED_TRACE("version " + std::to_string(version) +
                   (cover == TIntegrityCover::kCompressed ? " compressed" : " decompressed"));
      const std::string path = dir / "made.thor";
      auto writer = TVaskWriter::Create(path, version, dtFile, "", TVaskSignature::kThor);
      ASSERT_TRUE(writer) << writer.message();
      (*writer)->SetIntegrity(cover);
      ASSERT_TRUE((*writer)->Add("a.txt", kPlain));
      // AddRaw takes bytes that are already a zlib stream, with the inflated size beside them, so
      // both ways into the writer get a line in the list.
      ASSERT_TRUE(
          (*writer)->AddRaw("b.txt", Compress(kOther), static_cast<uint32_t>(kOther.size())));
      EXPECT_FALSE((*writer)->Add("data.integrity", "mine")) << "the list's name is taken";
      ASSERT_TRUE((*writer)->Finish());

      std::string lines;
      {
        // Scoped so that this storage is gone before the file beneath it is rewritten further
        // down.
        TStorageVask patch;
        ASSERT_TRUE(patch.Open(path));
        EXPECT_EQ(patch.FileCount(), 3u);
        EXPECT_TRUE(CheckIntegrity(patch).ok());
        patch.ExtractAll(
            [&lines](std::string_view name, uint32_t size, TVaskFileFlag, bool, Stream& data) {
              // The callback receives the data as stored, so the list has to be inflated here;
              // size is its inflated length.
              std::string stored;
              EXPECT_TRUE(data.ReadRest(stored));
              if (name == "data.integrity") {
                EXPECT_TRUE(InflateToString(stored, InflateFormat::kZlib, size, lines).ok());
              }
              return true;
            });
      }
      // CheckIntegrity accepts either convention and so cannot tell which one was written; looking
      // for the exact line can. The compressed case relies on Compress giving the same bytes as
      // the writer, as does the search for the stored bytes below.
      const uint32_t covered =
          cover == TIntegrityCover::kCompressed ? Crc32(Compress(kPlain)) : Crc32(kPlain);
      EXPECT_NE(lines.find(IntegrityLine("a.txt", covered)), std::string::npos) << lines;
      EXPECT_EQ(lines.find("data.integrity"), std::string::npos) << "no line for itself";

      // The last byte of a.txt's stored bytes: its Adler-32.
      std::string bytes = *ReadWholeFile(path);
      const std::string stored = Compress(kPlain);
      const size_t at = bytes.find(stored);
      ASSERT_NE(at, std::string::npos);
      // Flipping one bit keeps the file's length, so the table and its offsets stay valid and the
      // patch still opens. Both conventions break: the CRC of the stored bytes changes, and
      // inflating fails on the checksum even though the deflated data is untouched.
      bytes[at + stored.size() - 1] ^= 1;
      ASSERT_TRUE(WriteWholeFile(path, bytes));
      TStorageVask patch;
      ASSERT_TRUE(patch.Open(path));
      const TIntegrityResult result = CheckIntegrity(patch);
      EXPECT_EQ(result.Error, seDataCorrupt);
      EXPECT_EQ(result.Entry, "a.txt");
    }
  }
}

// Every real patch of the field passes its own list.
TEST(IntegrityRealPatchesTest, EveryRealPatchHoldsItsList) {
  const std::filesystem::path folder = std::string(VASK_REAL_FIXTURES_DIR) + "/thor";
  // A missing folder fails here rather than as an error from the directory iterator.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int with_lines = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(file.path().filename().string());
    TStorageVask patch;
    // Every file in the folder has to open as a patch; the first that does not ends the whole
    // test.
    ASSERT_TRUE(patch.Open(file.path().string())) << StorageErrorName(patch.LastError());
    EXPECT_EQ(patch.Signature(), TVaskSignature::kThor);
    const TIntegrityResult result = CheckIntegrity(patch);
    EXPECT_TRUE(result.ok()) << result.Entry << ": " << result.Detail;
    // A patch without a list passes the check too, so those that carry one are counted to show
    // that lists were really put to the test.
    if (patch.FileList.GetObject("data.integrity") != nullptr) ++with_lines;
  }
  EXPECT_GE(with_lines, 3) << "dimensionsro's three patches carry lists";
}

}  // namespace
}  // namespace vask
