// Patch archives written with TVaskWriter and read back with TStorageVask in
// every layout, the layouts' byte positions, and damaged archives: every
// truncation and every field that points outside the file is refused when
// the archive is opened.
#include "storage/storage_vask.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

// Shifts the next higher byte down on each turn and keeps only its low 8 bits, so the lowest byte
// comes first whatever the host's byte order: Le32(1000) gives E8 03 00 00.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The inverse of Le32. It starts at the highest byte and shifts left before adding the next. The
// caller must make sure that offset + 3 lies inside bytes, because operator[] does no range check.
uint32_t Le32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to uint8_t matters where char is signed: without it a byte such as 0xF3 would be
    // sign-extended and set all the higher bits of value.
    value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  }
  return value;
}

using test::Compress;

// Unpacks a zlib stream whose unpacked length is already known, and fails the test if the stream
// is damaged or yields a different length. It uses EXPECT because gtest's ASSERT macros need a
// function that returns void.
std::string Inflate(const std::string& compressed, uint32_t size) {
  std::string out(size, '\0');
  uLongf length = size;
  // An entry without content may be stored as no bytes at all. That is not a zlib stream, so
  // uncompress would report an error for it.
  if (size == 0 && compressed.empty()) return out;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(compressed.data()),
                       static_cast<uLong>(compressed.size())),
            Z_OK);
  EXPECT_EQ(length, size);
  return out;
}

// The standard fixes the sequence of mt19937, so one seed gives the same bytes on every run and
// platform, and a failure can be repeated. Noise like this hardly shrinks, which keeps the stored
// data about as large as the plain data.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// One entry to write. For ftDelete, plain must stay empty: WritePatch ignores it there, but
// Expected copies it and Walk reports an empty string for deletes.
struct PatchEntry {
  std::string name;
  TVaskFileFlag mode;
  std::string plain;
};

// Writes the entries in the order given and then finishes the archive. A failed ASSERT marks the
// test as failed but returns only from this function, so the caller still runs on.
void WritePatch(const std::string& path, uint16_t version, TVaskDataType type,
                const std::string& target, const std::vector<PatchEntry>& entries) {
  auto writer = TVaskWriter::Create(path, version, type, target);
  ASSERT_TRUE(writer) << writer.message();
  for (const PatchEntry& entry : entries) {
    const Status added = entry.mode == ftAdd ? (*writer)->Add(entry.name, entry.plain)
                                             : (*writer)->Delete(entry.name);
    ASSERT_TRUE(added) << added.message();
  }
  const Status finished = (*writer)->Finish();
  ASSERT_TRUE(finished) << finished.message();
}

// What one callback of ExtractAll received, the data inflated.
struct Seen {
  std::string name;
  TVaskFileFlag mode;
  uint32_t size;
  std::string plain;
  bool raw;
  // Compares every member, raw included. Expected sets raw to true, so a walk matches only if each
  // entry was handed over in its stored form.
  bool operator==(const Seen&) const = default;
};

// gtest prints this when a comparison fails. The content is left out, since an entry can hold 300
// KiB of noise.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.name << " mode " << int{seen.mode} << " size " << seen.size;
}

// Collects everything ExtractAll hands over, in its order. The callback receives the stored bytes
// plus the unpacked size, so the unpacking happens here through Inflate, which also checks that
// size against the data.
std::vector<Seen> Walk(TStorageVask& patch) {
  std::vector<Seen> seen;
  patch.ExtractAll(
      [&seen](std::string_view name, uint32_t size, TVaskFileFlag mode, bool raw, Stream& data) {
        // Each entry's stream has to arrive rewound. ReadRest reads from the current position, so
        // any other start would silently drop the front of the data.
        EXPECT_EQ(data.Position(), 0);
        std::string stored;
        EXPECT_TRUE(data.ReadRest(stored));
        EXPECT_EQ(name.data()[name.size()], '\0') << "names are zero-terminated";
        // Deletes must come with size 0 and an empty stream, not with values left over from the
        // entry before.
        if (mode != ftAdd) {
          EXPECT_EQ(size, 0u);
          EXPECT_EQ(stored, "");
        }
        // The name is copied into a string because the view is only known to be valid during the
        // callback.
        seen.push_back(
            {std::string(name), mode, size, mode == ftAdd ? Inflate(stored, size) : "", raw});
        return true;
      });
  return seen;
}

// The list Walk should return for these entries if the archive keeps their order. Tests of the
// table layout have to sort both lists or pass the entries in bucket order.
std::vector<Seen> Expected(const std::vector<PatchEntry>& entries) {
  std::vector<Seen> seen;
  seen.reserve(entries.size());
  for (const PatchEntry& entry : entries) {
    seen.push_back({entry.name, entry.mode,
                    entry.mode == ftAdd ? static_cast<uint32_t>(entry.plain.size()) : 0,
                    entry.plain, true});
  }
  return seen;
}

// The methods form a round trip: Make writes a proper archive, Bytes loads it as a string that a
// test can edit, Put stores the edited string as a new file, and OpenBytes reports how opening it
// ends.
class StorageVaskTest : public testing::Test {
 protected:
  std::string Make(uint16_t version, const std::vector<PatchEntry>& entries,
                   TVaskDataType type = dtGRF, const std::string& target = "") {
    // made_ is shared with Put and raised before each use, so no two files of a test get the same
    // name and an earlier archive is never overwritten.
    std::string path = dir_ / ("p" + std::to_string(++made_) + ".vpf");
    WritePatch(path, version, type, target, entries);
    return path;
  }
  std::string Bytes(const std::string& path) { return *ReadWholeFile(path); }
  std::string Put(const std::string& bytes) {
    std::string path = dir_ / ("raw" + std::to_string(++made_) + ".vpf");
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }
  // Opens bytes as an archive; the code it failed with, or seSuccess.
  TStorageError OpenBytes(const std::string& bytes) {
    // A new reader for each call, so LastError can only come from this Open and not from an
    // earlier one.
    TStorageVask patch;
    return patch.Open(Put(bytes)) ? seSuccess : patch.LastError();
  }

  test::TempDir dir_;
  int made_ = 0;
};

// --- every layout ------------------------------------------------------

struct VersionCase {
  std::string name;
  uint16_t version;
  bool deletes;  // the layout carries delete entries
  bool target;   // the layout carries a target name
};

class VaskVersionTest : public StorageVaskTest, public testing::WithParamInterface<VersionCase> {
 protected:
  // The mix covers an ordinary file, an empty one, data that barely compresses, and data that
  // compresses very well under a name with bytes above 0x7F. The delete stands before the last
  // entry, so a sequential reader must get past it correctly to find what follows.
  std::vector<PatchEntry> Entries() const {
    std::vector<PatchEntry> entries = {
        {"data\\a.txt", ftAdd, "hello"},
        {"data\\empty.txt", ftAdd, ""},
        {"data\\sub\\noise.bin", ftAdd, RandomBytes(300 * 1024, 7)},
    };
    if (GetParam().deletes) entries.push_back({"old\\gone.txt", ftDelete, ""});
    entries.push_back({"data\\\xB8\xF3\xBD\xBA\xC5\xCD.txt", ftAdd, std::string(5000, 'x')});
    return entries;
  }
};

TEST_P(VaskVersionTest, WrittenEntriesReadBack) {
  const std::string target = GetParam().target ? "data.grf" : "";
  const std::vector<PatchEntry> entries = Entries();
  const std::string path = Make(GetParam().version, entries, dtGRF, target);
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path)) << StorageErrorName(patch.LastError());
  EXPECT_EQ(patch.Version(), GetParam().version);
  EXPECT_EQ(patch.TargetType(), dtGRF);
  EXPECT_EQ(patch.TargetFile(), target);
  EXPECT_EQ(patch.FileCount(), entries.size());
  std::vector<Seen> seen = Walk(patch);
  std::vector<Seen> expected = Expected(entries);
  // Sorting by name alone gives one definite order because the names in Entries are all different.
  // The sequential layouts are compared unsorted, so for them the order is tested too.
  if (GetParam().version == kVaskTableVersion) {
    // The table hands entries out in its own order; the set is the same.
    const auto by_name = [](const Seen& a, const Seen& b) { return a.name < b.name; };
    std::sort(seen.begin(), seen.end(), by_name);
    std::sort(expected.begin(), expected.end(), by_name);
  }
  EXPECT_EQ(seen, expected);
  // A table can be walked again; a sequential archive from its start again.
  EXPECT_EQ(Walk(patch).size(), entries.size());
}

// Nothing is sorted here: the listing must give the same names, modes and real sizes as the walk,
// and in the same order, for the table layout as well.
TEST_P(VaskVersionTest, ListingFollowsTheWalk) {
  const std::string path = Make(GetParam().version, Entries());
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path));
  std::vector<std::string> listed;
  ASSERT_TRUE(patch.ListEntries([&listed](const TStorageVask::TEntryInfo& entry) {
    listed.push_back(std::string(entry.Name) + "/" + std::to_string(entry.Mode) + "/" +
                     std::to_string(entry.RealSize));
    return true;
  }));
  std::vector<std::string> walked;
  for (const Seen& seen : Walk(patch)) {
    walked.push_back(seen.name + "/" + std::to_string(seen.mode) + "/" + std::to_string(seen.size));
  }
  EXPECT_EQ(listed, walked);
}

// Tries each length from 0 up to one byte short of the whole. With two entries, some cut in a
// sequential layout falls exactly between them; what remains is then well formed, and only the
// count of 2 shows that an entry is gone.
TEST_P(VaskVersionTest, EveryTruncationIsRefusedWhenOpened) {
  const std::vector<PatchEntry> entries = {{"a.txt", ftAdd, "first"},
                                           {"b\\c.txt", ftAdd, "second entry"}};
  const std::string bytes = Bytes(Make(GetParam().version, entries, dtGRF, ""));
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    // Too short for the signature means it is not an archive of this kind. From the full signature
    // on, the file counts as an archive that is damaged.
    const TStorageError expected = cut < kVaskSignatureLength ? seInvalidFile : seDataCorrupt;
    EXPECT_EQ(OpenBytes(bytes.substr(0, cut)), expected);
  }
}

TEST_P(VaskVersionTest, CountBeyondWhatTheFileHoldsIsRefused) {
  std::string bytes = Bytes(Make(GetParam().version, {{"a.txt", ftAdd, "a"}}));
  for (const uint32_t count : {2u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    // The count follows the 24 signature bytes and the type byte, hence offset 25. The true count
    // is 1, so 2 is the smallest false claim and 0xFFFFFFFF the largest the field can hold. Each
    // turn overwrites the same four bytes, so the changes do not add up.
    bytes.replace(25, 4, Le32(count));
    EXPECT_EQ(OpenBytes(bytes), seDataCorrupt);
  }
}

// A callback that returns false ends the walk after the entry it was given. That is the caller's
// choice and not a failure, so LastError must stay seSuccess.
TEST_P(VaskVersionTest, StoppingTheWalkHandsOverNoMore) {
  const std::string path = Make(GetParam().version, Entries());
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path));
  int calls = 0;
  patch.ExtractAll([&calls](std::string_view, uint32_t, TVaskFileFlag, bool, Stream&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(patch.LastError(), seSuccess);
}

// 48 is the layout with a table; the other three store their entries one after another. The flags
// steer the tests: without deletes, Entries leaves out its delete entry, and without target, an
// empty target name is written.
INSTANTIATE_TEST_SUITE_P(Layouts, VaskVersionTest,
                         testing::Values(VersionCase{"v48", 48, true, true},
                                         VersionCase{"v33", 33, true, true},
                                         VersionCase{"v32", 32, false, true},
                                         VersionCase{"v16", 16, false, false}),
                         test::CaseName());

// --- byte positions of the layouts ---------------------------------------

TEST_F(StorageVaskTest, Version16StartsAtOffset31WithoutATargetName) {
  const std::string path = Make(16, {{"a.txt", ftAdd, "abc"}}, dtFile);
  const std::string bytes = Bytes(path);
  const std::string compressed = Compress("abc");
  // The first entry's compressed size sits at 31, where other versions keep
  // the target name's length.
  EXPECT_EQ(Le32At(bytes, 31), compressed.size());
  // This byte would be the name length in the other layouts. As it is not zero, a reader that
  // treated version 16 like them would take the start of the entry for a target name.
  EXPECT_NE(bytes[31], '\0');
  EXPECT_EQ(Le32At(bytes, 35), 3u);
  // The literal is split because a hex escape runs on over every hex digit that follows: written
  // in one piece, the a of a.txt would become part of the number.
  EXPECT_EQ(bytes.substr(39, 6), std::string("\x05"
                                             "a.txt"));
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path));
  EXPECT_EQ(patch.TargetFile(), "");
  EXPECT_EQ(patch.TargetType(), dtFile);
  EXPECT_EQ(Walk(patch), Expected({{"a.txt", ftAdd, "abc"}}));
}

// The target name adds its length byte at 31 and 8 characters, so the first entry starts at 31 + 1
// + 8 = 40.
TEST_F(StorageVaskTest, Version32WithATargetNameStartsAtOffset40) {
  const std::string bytes = Bytes(Make(32, {{"a.txt", ftAdd, "abc"}}, dtGRF, "data.grf"));
  EXPECT_EQ(bytes.substr(0, 24), "ASSF (C) 2007 Ostrel DEV");
  EXPECT_EQ(bytes[24], '\x01');
  EXPECT_EQ(Le32At(bytes, 25), 1u);
  // The version is two bytes, low byte first, so 32 is 20 00. The explicit length is needed
  // because the string would otherwise end before the zero byte.
  EXPECT_EQ(bytes.substr(29, 2), std::string("\x20\x00", 2));
  EXPECT_EQ(bytes.substr(31, 9),
            "\x08"
            "data.grf");
  EXPECT_EQ(Le32At(bytes, 40), Compress("abc").size());
}

TEST_F(StorageVaskTest, Version33DeleteEntryIsModeLengthAndName) {
  const std::string bytes = Bytes(Make(33, {{"x\\y.txt", ftDelete, ""}}, dtFile));
  // With an empty target name the entries start at 32. Comparing everything up to the end of the
  // file also proves that no size fields or data follow the name of a delete.
  EXPECT_EQ(bytes.substr(32), std::string("\x01\x07x\\y.txt", 9));
}

// Extra bytes after the last entry must not count as damage: the reader has to stop once it has
// read as many entries as the header announces, not at the end of the file.
TEST_F(StorageVaskTest, SealedTrailerIsIgnored) {
  const std::vector<PatchEntry> entries = {{"a.txt", ftAdd, "abc"}, {"b.txt", ftDelete, ""}};
  const std::string sealed = Bytes(Make(33, entries)) + "SEALED!";
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(Put(sealed)));
  EXPECT_EQ(Walk(patch), Expected(entries));
}

// The records are written in descending bucket order, so the expected ascending result cannot come
// from the order in the archive.
TEST_F(StorageVaskTest, TableEntriesComeInBucketOrder) {
  // Records c, b, a: the names' buckets are 99, 98 and 97 of 521.
  const std::string path = Make(48, {{"c", ftAdd, "3"}, {"b", ftDelete, ""}, {"a", ftAdd, "1"}});
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path));
  EXPECT_EQ(Walk(patch), Expected({{"a", ftAdd, "1"}, {"b", ftDelete, ""}, {"c", ftAdd, "3"}}));
}

TEST_F(StorageVaskTest, EmptyTableOpensWithoutEntries) {
  std::string bytes = Bytes(Make(48, {{"a.txt", ftAdd, "abc"}}, dtGRF, "x.grf"));
  // The header takes 32 bytes when the target name is empty, and x.grf adds 5, so the table size
  // stands at 37. The count in the header still says 1, yet a table size of zero must give an
  // archive with no entries.
  const size_t table_size_field = 32 + 5;
  bytes.replace(table_size_field, 4, Le32(0));
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(Put(bytes)));
  EXPECT_EQ(patch.FileCount(), 0u);
  EXPECT_TRUE(Walk(patch).empty());
}

// The second argument is the size of the file. The 24 signature bytes alone are not enough; there
// must be at least one byte after them.
TEST_F(StorageVaskTest, HeaderIsRecognisedFromEitherSignatureAndOneMoreByte) {
  TStorageVask patch;
  for (const std::string signature : {"ASSF (C) 2007 Ostrel DEV", "ASSF (C) 2007 Aeomin DEV"}) {
    MemoryStream short_file(signature);
    EXPECT_FALSE(patch.CheckHeader(short_file, 24)) << signature;
    MemoryStream long_enough(signature + '\x01');
    EXPECT_TRUE(patch.CheckHeader(long_enough, 25)) << signature;
  }
  // The first two differ from a real signature only in its 24th byte, so a comparison that stopped
  // one byte early would accept them.
  for (const std::string other :
       {"ASSF (C) 2007 Ostrel DEW!", "ASSF (C) 2007 Aeomin DEW!", "ASSF (C) 2007 Aeomin Ostrel"}) {
    MemoryStream bytes(other);
    EXPECT_FALSE(patch.CheckHeader(bytes, 25)) << other;
  }
}

// The field's patches are the same archives under another signature: every
// layout reads the same with either, and says which it carried.
TEST_F(StorageVaskTest, ThorSignatureReadsAsTheSameArchiveInEveryLayout) {
  const std::vector<PatchEntry> entries = {{"data\\a.txt", ftAdd, "abc"}};
  for (const uint16_t version : {16, 32, 33, 48}) {
    const std::string vask = Bytes(Make(version, entries, dtGRF));
    const std::string path = dir_ / ("thor" + std::to_string(version) + ".thor");
    // The writer is used directly here because WritePatch has no parameter for the signature.
    auto writer = TVaskWriter::Create(path, version, dtGRF, "", TVaskSignature::kThor);
    ASSERT_TRUE(writer) << writer.message();
    ASSERT_TRUE((*writer)->Add(entries[0].name, entries[0].plain));
    ASSERT_TRUE((*writer)->Finish());
    // The writer is still alive at this point, so the comparison relies on Finish, not the
    // destructor, having put every byte into the file.
    const std::string thor = Bytes(path);
    EXPECT_EQ(thor.substr(0, 24), "ASSF (C) 2007 Aeomin DEV");
    EXPECT_EQ(thor.substr(24), vask.substr(24)) << "version " << version;

    TStorageVask patch;
    ASSERT_TRUE(patch.Open(path)) << "version " << version;
    EXPECT_EQ(patch.Signature(), TVaskSignature::kThor);
    EXPECT_EQ(Walk(patch), Expected(entries));
    // The same reader is opened again without Close. The second Open must replace what the first
    // one found, the signature included.
    ASSERT_TRUE(patch.Open(Put(vask)));
    EXPECT_EQ(patch.Signature(), TVaskSignature::kVask);
  }
}

// --- damaged headers and tables -------------------------------------------

// A version 48 archive assembled by hand: header, `data`, then the table.
std::string TableArchive(uint32_t count, const std::string& data, const std::string& records,
                         uint8_t type = 1) {
  std::string bytes = std::string("ASSF (C) 2007 Ostrel DEV") + static_cast<char>(type) +
                      Le32(count) + std::string("\x30\x00", 2) + '\0';
  const std::string table = Compress(records);
  // At this point bytes holds the 32-byte header. The 8 stands for the size and offset fields
  // appended just below, so the data starts at 40 and the table right after it.
  const uint32_t table_offset = static_cast<uint32_t>(bytes.size() + 8 + data.size());
  bytes += Le32(static_cast<uint32_t>(table.size())) + Le32(table_offset) + data + table;
  return bytes;
}

// A table record for an added file: name length, name, mode byte 0, then three 32-bit fields. For
// the name a that is 1 + 1 + 1 + 12 = 15 bytes.
std::string AddRecord(const std::string& name, uint32_t offset, uint32_t compressed,
                      uint32_t real) {
  return static_cast<char>(name.size()) + name + '\0' + Le32(offset) + Le32(compressed) +
         Le32(real);
}

struct DamageCase {
  std::string name;
  std::string bytes;
  TStorageError error;
};

class VaskDamageTest : public StorageVaskTest, public testing::WithParamInterface<DamageCase> {};

// Only Open is called, so the damage has to be noticed there and not first when an entry is read.
// The Intact case shows that the common starting archive is accepted, so each refusal comes from
// the change made to it.
TEST_P(VaskDamageTest, IsRefusedWhenOpened) {
  EXPECT_EQ(OpenBytes(GetParam().bytes), GetParam().error);
}

std::vector<DamageCase> DamageCases() {
  const std::string data = Compress("abc");
  // Signature, type, count, version, empty target name, and the table's size and offset: 40, where
  // TableArchive puts the data.
  const uint32_t data_at = 24 + 1 + 4 + 2 + 1 + 8;
  const std::string good = TableArchive(1, data, AddRecord("a", data_at, 11, 3));
  std::vector<DamageCase> cases = {
      {"Intact", good, seSuccess},
      {"Version49",
       [&] {
         std::string b = good;
         // The version's low byte is at 24 + 1 + 4 = 29, and its high byte stays 0. 49 lies just
         // above the highest layout, 17 between two known ones and 0 below them all.
         b[29] = 49;
         return b;
       }(),
       seInvalidVersion},
      {"Version17",
       [&] {
         std::string b = good;
         b[29] = 17;
         return b;
       }(),
       seInvalidVersion},
      {"Version0",
       [&] {
         std::string b = good;
         b[29] = 0;
         return b;
       }(),
       seInvalidVersion},
      {"TargetTypeTwo", TableArchive(1, data, AddRecord("a", data_at, 11, 3), 2), seInvalidFile},
      {"NotTheSignature", "ASSF (C) 2008 Ostrel DEV" + good.substr(24), seInvalidFile},
      {"TableOffsetBeyondTheFile",
       [&] {
         std::string b = good;
         b.replace(36, 4, Le32(static_cast<uint32_t>(good.size() + 1)));
         return b;
       }(),
       seDataCorrupt},
      {"TableSizeBeyondTheFile",
       [&] {
         std::string b = good;
         // The table ends with the last byte of the file, so a size just one larger already
         // reaches past the end.
         b.replace(32, 4, Le32(Le32At(good, 32) + 1));
         return b;
       }(),
       seDataCorrupt},
      {"TableHugeClaims",
       [&] {
         std::string b = good;
         // Size and offset are neighbours, so one replace sets both. Their sum, 0x1FFFFFFE0, does
         // not fit into 32 bits.
         b.replace(32, 8, Le32(0xFFFFFFF0u) + Le32(0xFFFFFFF0u));
         return b;
       }(),
       seDataCorrupt},
      {"TableIsNotZlib",
       [&] {
         std::string b = good;
         const size_t table_at = Le32At(good, 36);
         // Size and offset still point to a range inside the file, so only unpacking can reveal
         // the damage. A zlib stream for deflate has 8 in the low half of its first byte, and 0x55
         // has 5 there.
         for (size_t i = table_at; i < b.size(); ++i) b[i] = '\x55';
         return b;
       }(),
       seDataCorrupt},
      {"TableEndsInsideARecord", TableArchive(1, data, AddRecord("a", data_at, 11, 3).substr(0, 9)),
       seDataCorrupt},
      {"NameRunsPastTheTable",
       TableArchive(1, data,
                    "\x20"
                    "abc"),
       seDataCorrupt},
      {"DataOffsetBeyondTheFile", TableArchive(1, data, AddRecord("a", 0xFFFFFFF0u, 11, 3)),
       seDataCorrupt},
      {"DataRunsPastTheFile", TableArchive(1, data, AddRecord("a", data_at, 0x7FFFFFFF, 3)),
       seDataCorrupt},
      {"CountBeyondTheRecords",
       TableArchive(5, data,
                    AddRecord("a", data_at, 11, 3) + "\x01"
                                                     "b\x01"),
       seDataCorrupt},
      {"HeaderCutInTheCount", good.substr(0, 27), seDataCorrupt},
      {"TargetNameCutShort",
       [&] {
         // The first 31 bytes end right after the version. The length byte then promises 64
         // characters, but the file ends after 4.
         std::string b = good.substr(0, 31) +
                         "\x40"
                         "data";
         return b;
       }(),
       seDataCorrupt},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, VaskDamageTest, testing::ValuesIn(DamageCases()), test::CaseName());

// Each record is just 3 bytes: name length, name and mode 1. If the reader expected offset and
// sizes after a delete, it would run past the second record and the table's end.
TEST_F(StorageVaskTest, DeleteRecordCarriesNoFields) {
  const std::string bytes = TableArchive(2, "",
                                         std::string("\x01"
                                                     "x\x01",
                                                     3) +
                                             std::string("\x01"
                                                         "y\x01",
                                                         3));
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(Put(bytes))) << StorageErrorName(patch.LastError());
  EXPECT_EQ(Walk(patch), Expected({{"x", ftDelete, ""}, {"y", ftDelete, ""}}));
}

// --- opening ---------------------------------------------------------------

TEST_F(StorageVaskTest, MissingOrBusyFilesAreNotOpened) {
  TStorageVask patch;
  EXPECT_FALSE(patch.Open(dir_ / "missing.vpf"));
  EXPECT_EQ(patch.LastError(), seFileNotFound);

  const std::string path = Make(48, {{"a.txt", ftAdd, "abc"}});
  {
    auto holder = FileStream::Open(path, FileAccess::kReadWrite, FileShare::kExclusive,
                                   FileCreate::kOpenExisting);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(patch.Open(path));
    EXPECT_EQ(patch.LastError(), seFileInUse);
    // A failed Open still records the path it was given.
    EXPECT_EQ(patch.FileName(), path);
  }
  EXPECT_TRUE(patch.Open(path));
}

TEST_F(StorageVaskTest, OpenArchiveKeepsOtherWritersOut) {
  const std::string path = Make(33, {{"a.txt", ftAdd, "abc"}});
  TStorageVask patch;
  ASSERT_TRUE(patch.Open(path));
  EXPECT_TRUE(IsFileInUse(path));
  patch.Close();
  EXPECT_FALSE(IsFileInUse(path));
}

TEST_F(StorageVaskTest, NilLeafIsAnInternalError) {
  TStorageVask patch;
  // The archive is opened properly first, so the error below can only come from the null leaf.
  ASSERT_TRUE(patch.Open(Make(48, {{"a.txt", ftAdd, "abc"}})));
  std::string_view name;
  MemoryStream data;
  uint32_t size = 0;
  TVaskFileFlag mode = ftAdd;
  EXPECT_FALSE(patch.ExtractToStreamRaw(nullptr, name, data, size, mode));
  EXPECT_EQ(patch.LastError(), seInternalError);
}

// --- the writer's limits ----------------------------------------------------

TEST_F(StorageVaskTest, WriterRefusesWhatTheLayoutCannotHold) {
  EXPECT_FALSE(TVaskWriter::Create(dir_ / "v40.vpf", 40, dtGRF, ""));
  EXPECT_FALSE(TVaskWriter::Create(dir_ / "v16.vpf", 16, dtGRF, "data.grf"));
  EXPECT_FALSE(TVaskWriter::Create(dir_ / "folder.vpf", 48, dtFile, "data.grf"));
  EXPECT_FALSE(TVaskWriter::Create(dir_ / "long.vpf", 48, dtGRF, std::string(256, 'g')));

  // The refused calls must leave the writer usable and add nothing to the archive: the walk at the
  // end finds only the entry whose name has 255 bytes, the longest allowed. A second Finish is
  // refused.
  auto v32 = TVaskWriter::Create(dir_ / "v32.vpf", 32, dtGRF, "");
  ASSERT_TRUE(v32);
  EXPECT_FALSE((*v32)->Delete("a.txt"));
  EXPECT_FALSE((*v32)->Add("", "x"));
  EXPECT_FALSE((*v32)->Add(std::string(256, 'n'), "x"));
  EXPECT_TRUE((*v32)->Add(std::string(255, 'n'), "x"));
  EXPECT_TRUE((*v32)->Finish());
  EXPECT_FALSE((*v32)->Finish());

  TStorageVask patch;
  ASSERT_TRUE(patch.Open(dir_ / "v32.vpf"));
  EXPECT_EQ(Walk(patch), Expected({{std::string(255, 'n'), ftAdd, "x"}}));
}

}  // namespace
}  // namespace vask
