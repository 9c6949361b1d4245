// Archives laid out byte by byte by a small writer of this file: version 1
// archives with enciphered names and data (the layout only other tools
// write), and damaged archives of every kind, each with its exact code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/stream.h"
#include "storage/grf_cipher.h"
#include "storage/storage_grf.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

namespace cipher = grf_cipher;

// Appends four bytes, lowest first, whatever the byte order of the host: 0x200 becomes 00 02 00
// 00. All number fields of the headers and tables built here go through it.
void PutLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Overwrites four bytes in place and does not grow the string, so offset + 4 must lie within it.
// The damage cases use it on finished archives, where the header holds the table offset at 30, the
// seeds at 34, the raw count at 38 and the version at 42.
void SetLe32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Reads from the highest byte down, shifting what it has so far, so it gives back what PutLe32 or
// SetLe32 wrote.
uint32_t GetLe32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to uint8_t comes first because a plain char may be signed: a byte of 0xF0 would
    // otherwise widen to a negative number and set all the higher bits.
    value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  }
  return value;
}

// Packs at level 9. Several tests compare an archive's stored stream or its recorded size with a
// fresh call of this helper, so its level has to give the same bytes as the data the archive
// holds.
std::string Compress(const std::string& plain) {
  // The length goes in as the room available and comes out as the bytes used. compressBound gives
  // enough room for the worst case, so the call cannot run short, and the resize below cuts off
  // the unused rest.
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9);
  out.resize(length);
  return out;
}

// Bytes that hardly compress, so the stored data stays about as long as the size asked for and
// spans many cipher blocks. The same seed gives the same bytes, because the generator's sequence
// is fixed by the C++ standard.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Chooses the cipher for version 1 data from the text after the last dot, ignoring case:
// "data\Six.ACT" gives true, "orc.spr" gives false, and so does a name with no dot. BuildV1
// enciphers by this answer and the tests expect the reader to reach the same one.
bool HeaderOnlyExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  // toupper is undefined for negative values other than EOF, and names here may hold bytes above
  // 0x7F, hence the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".GND" || extension == ".GAT" || extension == ".ACT" || extension == ".STR";
}

// One entry to be laid out. BuildV2 also obeys the cipher bits 2 and 4 in the flags, while BuildV1
// looks only at bit 1 when it makes the data and takes the cipher from the name.
struct RawEntry {
  std::string name;
  std::string plain;
  uint8_t flags = 1;  // as stored in the table; 0 makes a directory record
};

// A finished archive together with the place where its table starts, so that a damage case can
// patch the table without working out how long the data before it is.
struct Built {
  std::string bytes;
  size_t table = 0;  // absolute position of the table
};

// Lays out 46 bytes: the 15 signature characters and a zero, 14 watermark bytes counting 1 to 14
// at 16 to 29, then four numbers. The table offset is counted from the end of this header, so an
// archive with no data stores 0 and its table stands at 46.
std::string Header(uint32_t table_offset, uint32_t seeds, uint32_t count, uint32_t version) {
  std::string header("Master of Magic", 15);
  header.push_back('\0');
  header.push_back('\1');
  for (char c = 2; c <= 14; ++c) header.push_back(c);
  PutLe32(header, table_offset);
  PutLe32(header, seeds);
  // The raw count includes the seeds and 7 more: three entries and no seeds are stored as 10.
  // Tests that change the number of entries must therefore write count + 7.
  PutLe32(header, count + seeds + 7);
  PutLe32(header, version);
  return header;
}

// The stored bytes of an entry: compressed, padded to whole blocks and
// enciphered as the flags say.
std::string StoredData(const std::string& plain, uint8_t cipher_flags, uint32_t& compressed) {
  // The compressed size is noted before padding, because the record needs both lengths: a stream
  // of 11 bytes is recorded as 11 compressed and (11 + 7) / 8 * 8 = 16 aligned.
  std::string data = Compress(plain);
  compressed = static_cast<uint32_t>(data.size());
  data.resize((data.size() + 7) / 8 * 8, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  // Bit 2 is tested first, so data with both cipher bits set goes through the mixed mode. The
  // entry with flags 7 in the version 0x200 test depends on this order.
  if (cipher_flags & 2) {
    // The digit count is taken from the padded size, not from the compressed one. The two can
    // differ in digits: 999 bytes pad to 1000, which has four.
    cipher::MixedMode(bytes, data.size(), cipher::DigitCount(data.size()),
                      cipher::Direction::kEncipher);
  } else if (cipher_flags & 4) {
    cipher::HeaderOnlyMode(bytes, data.size());
  }
  return data;
}

// A version 0x200 archive: data first, then the table. `edit` may change
// the inflated table before it is compressed.
Built BuildV2(const std::vector<RawEntry>& entries, uint32_t seeds = 0,
              const std::function<void(std::string&)>& edit = nullptr) {
  // The body is gathered without the header, so its size at each turn is the entry's offset as the
  // table stores it, counted from byte 46 of the file.
  std::string body;
  std::string table;
  for (const RawEntry& entry : entries) {
    uint32_t compressed = 0;
    uint32_t aligned = 0;
    uint32_t offset = static_cast<uint32_t>(body.size());
    // A directory record gets no data: its compressed and aligned sizes stay 0, its offset is
    // merely where the next data would go, and its real size is still written from the plain text.
    if (entry.flags & 1) {
      const std::string data = StoredData(entry.plain, entry.flags & 6, compressed);
      aligned = static_cast<uint32_t>(data.size());
      body += data;
    }
    // A record is the name, a zero and 17 bytes of fields: compressed size at 0, aligned size at
    // 4, real size at 8, flags at 12 and offset at 13. The damage cases address the fields by
    // these numbers, so a change of order here must be carried over to them.
    table += entry.name;
    table.push_back('\0');
    PutLe32(table, compressed);
    PutLe32(table, aligned);
    PutLe32(table, static_cast<uint32_t>(entry.plain.size()));
    table.push_back(static_cast<char>(entry.flags));
    PutLe32(table, offset);
  }
  // The edit comes before packing and before the sizes are taken, so an edited table still has a
  // sound zlib stream and matching sizes. The header count still comes from the entries, even if
  // the edit adds or cuts records.
  if (edit) edit(table);
  const std::string packed = Compress(table);
  Built built;
  built.bytes = Header(static_cast<uint32_t>(body.size()), seeds,
                       static_cast<uint32_t>(entries.size()), 0x200);
  built.bytes += body;
  // This is where the two size words stand; the packed table begins 8 bytes later.
  built.table = built.bytes.size();
  PutLe32(built.bytes, static_cast<uint32_t>(packed.size()));
  PutLe32(built.bytes, static_cast<uint32_t>(table.size()));
  built.bytes += packed;
  return built;
}

// The name field of a version 1 record, `field_length` bytes long (0 picks
// the usual length: the name and its zero in whole blocks, plus one).
std::string NameField(uint32_t version, const std::string& name, size_t field_length = 0) {
  std::string field;
  // Version 0x100 stores the bare name with no zero after it, so the length word alone says where
  // the name ends. Only the nibbles of each byte are swapped.
  if (version == 0x100) {
    field = name;
    cipher::SwapNibbles(reinterpret_cast<uint8_t*>(field.data()), field.size());
    std::string record;
    PutLe32(record, static_cast<uint32_t>(field.size()));
    return record + field;
  }
  // "a.txt" has 5 bytes, giving 8 * (0 + 1) + 1 = 9. A name of exactly 8 bytes gives 8 * (1 + 1) +
  // 1 = 17, since its zero needs a second block.
  if (field_length == 0) field_length = 8 * (name.size() / 8 + 1) + 1;
  field.assign(field_length, '\0');
  // The name is cut to the field when it is longer, and the zeros assigned above fill what is
  // left. With a field exactly as long as the name, no zero remains.
  field.replace(0, std::min(name.size(), field_length), name.substr(0, field_length));
  cipher::EncodeName(reinterpret_cast<uint8_t*>(field.data()), field.size());
  std::string record;
  // The stored length counts its own four bytes and the two skipped ones as well as the field, so
  // a field of 9 is stored as 15. A value below 6 can therefore not be right, which one of the
  // damage cases uses.
  PutLe32(record, static_cast<uint32_t>(field_length + 6));
  record += "\x7F\x7F";  // two bytes readers skip
  return record + field;
}

// A version 0x100 to 0x103 archive with enciphered data, as other tools
// write it: the cipher follows the name's extension, flags store 1 or 0.
Built BuildV1(uint32_t version, const std::vector<RawEntry>& entries,
              const std::vector<size_t>& field_lengths = {}) {
  std::string body;
  std::string table;
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& entry = entries[i];
    uint32_t compressed = 0;
    uint32_t aligned = 0;
    const auto offset = static_cast<uint32_t>(body.size());
    if (entry.flags & 1) {
      // The cipher bit is used for the data only and is not written to the record. The reader has
      // to find the cipher from the name, as this line does.
      const std::string data =
          StoredData(entry.plain, HeaderOnlyExtension(entry.name) ? 4 : 2, compressed);
      aligned = static_cast<uint32_t>(data.size());
      body += data;
    }
    const auto real = static_cast<uint32_t>(entry.plain.size());
    // Field lengths are matched to entries by index. Entries beyond the end of the list get 0,
    // which means the usual length.
    table += NameField(version, entry.name, i < field_lengths.size() ? field_lengths[i] : 0);
    PutLe32(table, 0x11223344);  // skipped by readers
    // The sizes are stored shifted. For compressed 11, real 3 and aligned 16, this word is 11 + 3
    // + 715 = 729 and the next is 16 + 37579 = 37595. A reader needs the real size, which stands
    // two words further on, before it can recover the compressed one.
    PutLe32(table, compressed + real + 715);
    PutLe32(table, aligned + 37579);
    PutLe32(table, real);
    table.push_back(static_cast<char>(entry.flags));
    PutLe32(table, offset);
  }
  Built built;
  built.bytes =
      Header(static_cast<uint32_t>(body.size()), 0, static_cast<uint32_t>(entries.size()), version);
  built.bytes += body;
  // A version 1 table is written uncompressed and without size words, so this position is that of
  // the first record's name length.
  built.table = built.bytes.size();
  built.bytes += table;
  return built;
}

// Opens through a stream instead of a path, so damaged archives can be tried without a file on
// disk. The result is returned unchecked because many callers expect it to be false.
bool OpenBytes(TStorageGRF& grf, const std::string& bytes) {
  return grf.OpenStream(std::make_unique<MemoryStream>(bytes), "memory");
}

// --- version 1 archives -----------------------------------------------------

const std::vector<RawEntry>& Version1Entries() {
  // Built once and shared by the version 1 and compact copy tests. The folder is the only entry
  // without data, and tests that count or extract leave out exactly that one, so a second
  // directory would upset them.
  static const std::vector<RawEntry> entries = {
      {"data\\a.txt", "plain text", 1},
      // Far more than 20 blocks: only the head is enciphered.
      {"data\\prontera.gat", Noise(3000, 1), 1},
      // Four digits of aligned size: cycle 5 and shuffled blocks.
      {"data\\big.bin", Noise(5000, 2), 1},
      {"data\\Six.ACT", Noise(100, 3), 1},
      {"data\\empty.str", "", 1},
      {"data\\x.y", "eight-byte name", 1},  // the name fills a whole block
      {"data\\\xB8\xF3\xBD\xBA\xC5\xCD\\orc.spr", Noise(20000, 4), 1},
      {"data\\folder", "", 0},
  };
  return entries;
}

class GrfVersion1Test : public testing::TestWithParam<uint32_t> {};

// Checks the two ways out of an archive against the same plain entries: extraction by leaf, which
// inflates, and ExtractAll, which hands over the stream still compressed.
TEST_P(GrfVersion1Test, NamesAndDataDecipherToTheirPlainBytes) {
  const uint32_t version = GetParam();
  const Built built = BuildV1(version, Version1Entries());
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, built.bytes)) << StorageErrorName(grf.LastError());
  EXPECT_EQ(grf.Version, version);
  EXPECT_EQ(grf.FileCount(), Version1Entries().size());
  EXPECT_TRUE(grf.TableAtEnd());
  for (const RawEntry& entry : Version1Entries()) {
    SCOPED_TRACE(entry.name);
    const PLeaf leaf = grf.Files.GetObject(entry.name);
    ASSERT_NE(leaf, nullptr);
    // The archive stores only 1 or 0, so the cipher bit seen in the loaded entry was added on
    // reading. The folder gets one too: its name has no dot, so its flags are expected to be 0 | 2
    // = 2.
    const uint8_t cipher_bit = HeaderOnlyExtension(entry.name) ? 4 : 2;
    EXPECT_EQ(TStorageGRF::Entry(leaf)->Flags, entry.flags | cipher_bit);
    std::string text;
    if (entry.flags & 1) {
      ASSERT_TRUE(grf.ExtractToString(leaf, text)) << StorageErrorName(grf.LastError());
      EXPECT_TRUE(text == entry.plain);
    } else {
      // A directory has no data to extract, and that is reported as an invalid operation, not as
      // corruption.
      EXPECT_FALSE(grf.ExtractToString(leaf, text));
      EXPECT_EQ(grf.LastError(), seInvalidOperation);
    }
  }
  size_t handed = 0;
  grf.ExtractAll([&](std::string_view name, uint32_t, TVaskFileFlag, bool, Stream& data) {
    EXPECT_NE(name, "data\\folder");
    // Handed over deciphered: the stored zlib stream of the plain bytes.
    for (const RawEntry& entry : Version1Entries()) {
      if (entry.name == name) {
        // The cast is unchecked and relies on ExtractAll passing a MemoryStream. Equality with a
        // fresh compression also shows that the zeros that pad the data to whole blocks are not
        // handed over.
        EXPECT_TRUE(static_cast<MemoryStream&>(data).data() == Compress(entry.plain));
      }
    }
    ++handed;
    return true;
  });
  // The count guards against entries that were silently left out, which the comparisons inside the
  // callback could not notice.
  EXPECT_EQ(handed, Version1Entries().size() - 1);
}

// Saving writes a new table over data that stays enciphered, so each remaining entry must still
// decipher after the archive is opened again.
TEST_P(GrfVersion1Test, SavedTablesReadBackAfterDeletesAndRenames) {
  const uint32_t version = GetParam();
  test::TempDir dir;
  dir.Write("v1.grf", BuildV1(version, Version1Entries()).bytes);
  {
    // This object ends with the block, so the second archive object starts from the file and
    // shares no state with the one that made the changes.
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(dir / "v1.grf"));
    ASSERT_TRUE(grf.Delete(std::string_view("data\\a.txt")));
    ASSERT_TRUE(grf.Rename("data\\big.bin", "data\\renamed\\big.bin"));
    ASSERT_TRUE(grf.Save());
  }
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(dir / "v1.grf"));
  EXPECT_EQ(grf.Version, version);
  EXPECT_EQ(grf.FileCount(), Version1Entries().size() - 1);
  EXPECT_EQ(grf.Files.GetObject("data\\a.txt"), nullptr);
  for (const RawEntry& entry : Version1Entries()) {
    if (entry.name == "data\\a.txt" || !(entry.flags & 1)) continue;
    // The rename moves the entry but keeps the extension .bin. In version 1 the cipher follows the
    // extension, so the old data still deciphers under the new name.
    const std::string name = entry.name == "data\\big.bin" ? "data\\renamed\\big.bin" : entry.name;
    std::string text;
    ASSERT_TRUE(grf.ExtractToString(name, text)) << name;
    EXPECT_TRUE(text == entry.plain) << name;
  }
}

// The suffix must be letters and digits for gtest, so 0x102 becomes Version102. Seven letters, at
// most eight hexadecimal digits and the closing zero just fill the 16 bytes.
INSTANTIATE_TEST_SUITE_P(Versions, GrfVersion1Test, testing::Values(0x100, 0x101, 0x102, 0x103),
                         [](const testing::TestParamInfo<uint32_t>& row) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Version%X", row.param);
                           return std::string(name);
                         });

// The length word, not a zero, has to carry the reader to the next field. "abc" has no terminator
// at all, while "de" ends early in a field of four bytes that must still be passed over whole for
// the numbers behind it to be read.
TEST(GrfVersion1LayoutTest, Version100NameFieldsNeedNoTerminator) {
  // Give the second name a zero byte in the middle: the name ends there.
  const Built built = BuildV1(0x100, {{"abc", "x", 1}, {std::string("de\0f", 4), "y", 1}});
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, built.bytes));
  std::string text;
  EXPECT_TRUE(grf.ExtractToString("abc", text));
  EXPECT_EQ(text, "x");
  EXPECT_TRUE(grf.ExtractToString("de", text));
  EXPECT_EQ(text, "y");
}

TEST(GrfVersion1LayoutTest, PartialLastBlockOfANameFieldIsOnlyNibbleSwapped) {
  // Field lengths of 22 and 8: two whole blocks and six bytes, one block.
  const std::vector<RawEntry> entries = {{"data\\abcdefghij.txt", "one", 1},
                                         {"data\\abc", "two", 1}};
  // The first name has 19 bytes, so a field of 22 leaves three zeros in its partial last block.
  // The second has 8 bytes and fills its field.
  const Built built = BuildV1(0x103, entries, {22, 8});
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, built.bytes));
  std::string text;
  EXPECT_TRUE(grf.ExtractToString("data\\abcdefghij.txt", text));
  EXPECT_EQ(text, "one");
  // Eight bytes hold the whole name and no zero: the name is all of them.
  EXPECT_TRUE(grf.ExtractToString("data\\abc", text));
  EXPECT_EQ(text, "two");
}

// Reads a saved table by hand, field by field, so that a mistake made alike in saving and loading
// cannot hide. Deleting the second entry forces a new table with a single record.
TEST(GrfVersion1LayoutTest, SavedRecordsHaveTheExpectedLayout) {
  for (const uint32_t version : {0x100u, 0x101u}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    dir.Write("v1.grf", BuildV1(version, {{"a.txt", "aaa", 1}, {"b.txt", "bbb", 1}}).bytes);
    {
      TStorageGRF grf;
      ASSERT_TRUE(grf.Open(dir / "v1.grf"));
      ASSERT_TRUE(grf.Delete(std::string_view("b.txt")));
      ASSERT_TRUE(grf.Save());
    }
    const std::string bytes = dir.Read("v1.grf");
    EXPECT_EQ(GetLe32(bytes, 38), 1u + 7u);
    // The stored table offset is counted from the end of the header, hence the 46. From here on
    // the position moves through the record.
    size_t at = GetLe32(bytes, 30) + 46u;
    const uint32_t length = GetLe32(bytes, at);
    std::string name;
    if (version == 0x100) {
      EXPECT_EQ(length, 5u);
      name = bytes.substr(at + 4, 5);
      cipher::SwapNibbles(reinterpret_cast<uint8_t*>(name.data()), name.size());
      at += 4 + 5;
    } else {
      // 5 name bytes make a field of 8 * (0 + 1) + 1 = 9, and the length word and the two skipped
      // bytes add 6.
      EXPECT_EQ(length, 15u);  // 9 coded bytes: one block and one byte
      name = bytes.substr(at + 6, 9);
      cipher::DecodeName(reinterpret_cast<uint8_t*>(name.data()), name.size());
      at += 6 + 9;
    }
    EXPECT_EQ(name.substr(0, 5), "a.txt");
    const uint32_t compressed = static_cast<uint32_t>(Compress("aaa").size());
    // The builder put 0x11223344 into this word. The saved record has 0, which shows that the
    // value is not carried over from the old table.
    EXPECT_EQ(GetLe32(bytes, at), 0u);
    EXPECT_EQ(GetLe32(bytes, at + 4), compressed + 3 + 715);
    EXPECT_EQ(GetLe32(bytes, at + 8), (compressed + 7) / 8 * 8 + 37579);
    EXPECT_EQ(GetLe32(bytes, at + 12), 3u);
    // The entry was built with flags 1, so the saved byte shows the bit that was added on loading.
    // This differs from what BuildV1 writes.
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 16]), 1 | 2);  // with the cipher bit
    EXPECT_EQ(GetLe32(bytes, at + 17), 0u);
    // After the name come four words, the flags byte and the offset: 16 + 1 + 4 = 21 bytes. With
    // one record left, nothing may follow it in the file.
    EXPECT_EQ(bytes.size(), at + 21);
  }
}

// The extensions are chosen to mislead: the .gat entry uses the mixed mode and the .bin entry the
// header-only mode. Flags 7 set both cipher bits, and the mixed mode is expected to win, as in
// StoredData.
TEST(GrfVersion1LayoutTest, Version200EntriesAreDecipheredByTheirFlags) {
  // Version 0x200 keeps the flags as stored, whatever the name says.
  const std::vector<RawEntry> entries = {{"mixed.gat", Noise(2000, 5), 3},
                                         {"head.bin", Noise(2000, 6), 5},
                                         {"both.txt", Noise(300, 7), 7}};
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, BuildV2(entries).bytes));
  for (const RawEntry& entry : entries) {
    std::string text;
    ASSERT_TRUE(grf.ExtractToString(entry.name, text)) << entry.name;
    EXPECT_TRUE(text == entry.plain) << entry.name;
  }
}

// --- compact copies ---------------------------------------------------------

// Every live entry's record and stored bytes (as they lie in the file, not
// deciphered), for comparing an archive with its compact copy.
struct StoredEntry {
  uint8_t flags;
  uint32_t compressed;
  uint32_t aligned;
  uint32_t real;
  std::string stored;  // the aligned bytes at the entry's offset
  // The offset is left out on purpose, since a compact copy moves the data. Everything else has to
  // match, and this comparison lets whole maps be checked in one expectation.
  bool operator==(const StoredEntry&) const = default;
};

// The bytes passed in must be the ones the archive was opened from, because the stored data is cut
// straight out of them. The map sorts by name, so the order of the two archives' lists does not
// matter.
std::map<std::string, StoredEntry> StoredEntries(TStorageGRF& grf, const std::string& bytes) {
  std::map<std::string, StoredEntry> entries;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *TStorageGRF::Entry(walk.Current());
    if (entry.Deleted) continue;
    StoredEntry& stored = entries[std::string(walk.Current()->Name())];
    stored = {entry.Flags, entry.CompressedSize, entry.AlignedSize, entry.RealSize, {}};
    // The loaded offset is counted from the start of the file, unlike the one in the table, so no
    // header size is added here. Directories have no stored bytes, and their offset is not looked
    // at.
    if (entry.Flags & 1) stored.stored = bytes.substr(entry.Offset, entry.AlignedSize);
  }
  return entries;
}

// A failed copy is recorded as a test failure but does not stop the caller, which then works on
// whatever was written.
std::string CompactCopy(TStorageGRF& grf) {
  TStorageFileStream out(std::make_unique<MemoryStream>());
  EXPECT_TRUE(grf.WriteCompactCopy(out)) << StorageErrorName(grf.LastError());
  std::string bytes;
  // Writing leaves the position at the end, so the stream must go back to 0 before the rest is
  // read.
  EXPECT_TRUE(out.SeekTo(0) && out.ReadRest(bytes));
  return bytes;
}

class GrfCompactCopyTest : public testing::TestWithParam<uint32_t> {};

TEST_P(GrfCompactCopyTest, KeepsEveryEntryAsStoredAndNoOtherByte) {
  const uint32_t version = GetParam();
  // Version 0x200 carries its cipher bits as stored.
  std::vector<RawEntry> entries = Version1Entries();
  if (version == 0x200) {
    for (RawEntry& entry : entries) {
      // BuildV2 takes the cipher from the flags alone, so the bit is set here by the rule BuildV1
      // applies itself: data\a.txt goes from 1 to 3 and data\prontera.gat from 1 to 5. Without it
      // the data would be stored plain.
      if (entry.flags & 1) entry.flags |= HeaderOnlyExtension(entry.name) ? 4 : 2;
    }
  }
  test::TempDir dir;
  dir.Write("a.grf", version == 0x200 ? BuildV2(entries).bytes : BuildV1(version, entries).bytes);
  // A deletion and a rename, saved: the deleted entry's data and the old
  // table stay behind as room nothing refers to.
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(dir / "a.grf"));
    ASSERT_TRUE(grf.Delete(std::string_view("data\\prontera.gat")));
    ASSERT_TRUE(grf.Rename("data\\a.txt", "data\\moved\\a.txt"));
    ASSERT_TRUE(grf.Save());
  }
  const std::string original = dir.Read("a.grf");
  TStorageGRF grf;
  // Opened from the very bytes just read, so that offsets in this archive can be used to cut
  // pieces out of them. The archive has no unsaved changes, which the copy requires.
  ASSERT_TRUE(OpenBytes(grf, original));
  const std::string copy = CompactCopy(grf);

  TStorageGRF copied;
  ASSERT_TRUE(OpenBytes(copied, copy)) << StorageErrorName(copied.LastError());
  EXPECT_EQ(copied.Version, version);
  EXPECT_EQ(copied.AllowCrypt, grf.AllowCrypt);
  EXPECT_EQ(copied.FileCount(), grf.FileCount());
  EXPECT_EQ(copy.substr(0, 30), original.substr(0, 30)) << "signature and watermark";
  EXPECT_EQ(StoredEntries(copied, copy), StoredEntries(grf, original));
  for (const RawEntry& entry : entries) {
    if (!(entry.flags & 1) || entry.name == "data\\prontera.gat") continue;
    const std::string name = entry.name == "data\\a.txt" ? "data\\moved\\a.txt" : entry.name;
    std::string text;
    ASSERT_TRUE(copied.ExtractToString(name, text)) << name;
    EXPECT_TRUE(text == entry.plain) << name;
  }

  // The data tiles the file from the header to the table, which ends it.
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  THashListEnumerator walk = copied.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *TStorageGRF::Entry(walk.Current());
    if (entry.Flags & 1) extents.emplace_back(entry.Offset, entry.Offset + entry.AlignedSize);
  }
  // The list need not be in file order, and the check below needs the extents by rising offset.
  std::sort(extents.begin(), extents.end());
  uint64_t end = kGRFHeaderSize;
  for (const auto& [start, stop] : extents) {
    // One equality catches both faults: a start above the previous end is a gap, a start below it
    // an overlap. If the first extent is 46 to 70, the next has to start at 70.
    EXPECT_EQ(start, end);
    end = stop;
  }
  EXPECT_EQ(copied.RealTableOffset, end);
  // Only version 0x200 has the 8 bytes of size words before a packed table, so only there can the
  // file length be worked out from the compressed table size.
  if (version == 0x200) {
    EXPECT_EQ(copy.size(), end + 8 + copied.CompressedTableSize);
  }
  EXPECT_LT(copy.size(), original.size());
  // Nothing left to take away: a copy of the copy is the same bytes.
  EXPECT_TRUE(CompactCopy(copied) == copy);
}

INSTANTIATE_TEST_SUITE_P(Versions, GrfCompactCopyTest,
                         testing::Values(0x100, 0x101, 0x102, 0x103, 0x200),
                         [](const testing::TestParamInfo<uint32_t>& row) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Version%X", row.param);
                           return std::string(name);
                         });

// A new archive takes 46 bytes of header, 8 of size words and 8 for the zlib stream of no bytes,
// 62 in all. A version 1 table with no records takes no room, so that copy is the bare header.
TEST(GrfCompactCopyLayoutTest, AnEmptyArchiveCopiesToItsHeaderAndAnEmptyTable) {
  test::TempDir dir;
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(dir / "new.grf"));
  EXPECT_EQ(CompactCopy(grf).size(), 62u);
  ASSERT_TRUE(OpenBytes(grf, BuildV1(0x103, {}).bytes));
  const std::string copy = CompactCopy(grf);
  EXPECT_EQ(copy.size(), 46u);
  TStorageGRF copied;
  ASSERT_TRUE(OpenBytes(copied, copy));
  EXPECT_EQ(copied.Version, 0x103u);
  EXPECT_EQ(copied.FileCount(), 0u);
}

// Covers two different refusals: an archive whose list has changed since it was loaded, and
// records that point outside the file. The second kind still opens, so the fault first shows when
// the copy is asked for.
TEST(GrfCompactCopyLayoutTest, IsRefusedWithUnsavedChangesOrDataTheFileLacks) {
  const std::vector<RawEntry> entries = {{"data\\one.txt", "first", 1},
                                         {"data\\two.txt", "second", 1}};
  TStorageFileStream out(std::make_unique<MemoryStream>());
  {
    TStorageGRF grf;
    ASSERT_TRUE(OpenBytes(grf, BuildV2(entries).bytes));
    // The deletion is not saved, so the list in memory no longer agrees with the file.
    ASSERT_TRUE(grf.Delete(std::string_view("data\\one.txt")));
    EXPECT_FALSE(grf.WriteCompactCopy(out));
    EXPECT_EQ(grf.LastError(), seFileChanged);
  }
  // The first record's fields follow its 13 name bytes: its offset, then
  // its compressed size, made to reach past the end of the file.
  for (const size_t field : {size_t{13 + 13}, size_t{13}}) {
    SCOPED_TRACE(field);
    TStorageGRF grf;
    // The field is captured by value. Both positions lie in the first record, and 1 << 20 is far
    // beyond the few hundred bytes of this archive.
    ASSERT_TRUE(OpenBytes(grf, BuildV2(entries, 0, [field](std::string& table) {
                                 SetLe32(table, field, 1u << 20);
                               }).bytes));
    EXPECT_FALSE(grf.WriteCompactCopy(out));
    EXPECT_EQ(grf.LastError(), seDataCorrupt);
  }
}

// --- damaged archives -------------------------------------------------------

const std::vector<RawEntry>& SmallEntries() {
  // The order and the names matter to the damage cases: the first record's fields start at byte 13
  // of the table, after 12 name bytes and a zero, and the last record is "three" with 17 bytes
  // behind its zero.
  static const std::vector<RawEntry> entries = {
      {"data\\one.txt", "first entry", 1}, {"data\\two.txt", "second", 1}, {"three", "3", 1}};
  return entries;
}

// The bytes come from a function, so each archive is built when its own test runs and not when the
// list of cases is set up.
struct DamageCase {
  std::string name;
  std::function<std::string()> bytes;
  TStorageError error;  // seSuccess: the archive opens
};

// Makes gtest show the name of the case instead of a dump of the object's bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Damages the finished archive, after compression, so sizes and contents can be made to disagree.
// WithTable is the one to use for faults inside the records.
std::string Damaged(const std::function<void(Built&)>& damage) {
  Built built = BuildV2(SmallEntries());
  damage(built);
  return built.bytes;
}

// Here the table is not compressed, so a case can patch a record directly at the table's position.
// The first word there is the first name's length.
std::string DamagedV1(uint32_t version, const std::function<void(Built&)>& damage) {
  Built built = BuildV1(version, SmallEntries());
  damage(built);
  return built.bytes;
}

// Gives a table that inflates cleanly to its claimed size, so that only the records or their
// number can be at fault. The count is written into the finished header as count + 7; the default
// of 3 agrees with SmallEntries.
std::string WithTable(const std::function<void(std::string&)>& edit, uint32_t count = 3) {
  Built built = BuildV2(SmallEntries(), 0, edit);
  SetLe32(built.bytes, 38, count + 7);
  return built.bytes;
}

class GrfDamageTest : public testing::TestWithParam<DamageCase> {};

// A failed open must also leave the object empty and unwilling to take data, not merely report its
// code. On success the last error has to read seSuccess.
TEST_P(GrfDamageTest, OpenGivesTheExactCode) {
  const DamageCase& c = GetParam();
  TStorageGRF grf;
  const bool opened = OpenBytes(grf, c.bytes());
  EXPECT_EQ(opened, c.error == seSuccess);
  EXPECT_EQ(grf.LastError(), c.error) << StorageErrorName(grf.LastError());
  if (!opened) {
    EXPECT_EQ(grf.Files.Count(), 0u);
    MemoryStream data("x");
    EXPECT_FALSE(grf.AddRaw("x", data, 1)) << "a damaged archive takes no data";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, GrfDamageTest,
    testing::Values(
        DamageCase{"Intact", [] { return BuildV2(SmallEntries()).bytes; }, seSuccess},
        DamageCase{"EmptyFile", [] { return std::string(); }, seInvalidFile},
        DamageCase{"ShortSignature", [] { return std::string("Master of"); }, seInvalidFile},
        DamageCase{"WrongSignature", [] { return Damaged([](Built& b) { b.bytes[0] = 'm'; }); },
                   seInvalidFile},
        DamageCase{"TerminatorNotZero", [] { return Damaged([](Built& b) { b.bytes[15] = 1; }); },
                   seInvalidWatermark},
        DamageCase{"SelectorTwo", [] { return Damaged([](Built& b) { b.bytes[16] = 2; }); },
                   seInvalidWatermark},
        DamageCase{"WatermarkOutOfSequence",
                   [] { return Damaged([](Built& b) { b.bytes[25] = 0; }); }, seInvalidWatermark},
        DamageCase{"ZeroWatermarkWithAOne",
                   [] {
                     return Damaged([](Built& b) {
                       for (size_t i = 16; i < 30; ++i) b.bytes[i] = 0;
                       // A watermark of 14 zeros is accepted, as the next case shows, but a single
                       // other byte among them is not. The last byte is used so that a check which
                       // stops early would miss it.
                       b.bytes[29] = 1;
                     });
                   },
                   seInvalidWatermark},
        DamageCase{"ZeroWatermark",
                   [] {
                     return Damaged([](Built& b) {
                       for (size_t i = 16; i < 30; ++i) b.bytes[i] = 0;
                     });
                   },
                   seSuccess},
        DamageCase{"CutInTheWatermark",
                   [] { return Damaged([](Built& b) { b.bytes.resize(20); }); }, seOpenFailed},
        DamageCase{"CutBeforeTheVersion",
                   [] { return Damaged([](Built& b) { b.bytes.resize(44); }); }, seOpenFailed},
        DamageCase{"UnknownVersion",
                   [] { return Damaged([](Built& b) { SetLe32(b.bytes, 42, 0x400); }); },
                   seInvalidVersion},
        DamageCase{"VersionBetweenOneAndTwo",
                   [] { return Damaged([](Built& b) { SetLe32(b.bytes, 42, 0x104); }); },
                   seInvalidVersion},
        DamageCase{"UnknownVersionWithoutEntries",
                   [] {
                     return Damaged([](Built& b) {
                       SetLe32(b.bytes, 42, 0x400);
                       // A raw count of 7 with no seeds means no entries, and then the unknown
                       // version is let through. The UnknownVersion case has the same version with
                       // three entries and is refused.
                       SetLe32(b.bytes, 38, 7);
                     });
                   },
                   seSuccess},
        DamageCase{"SeedsAboveTheRawCount",
                   [] { return Damaged([](Built& b) { SetLe32(b.bytes, 34, 100); }); },
                   seDataCorrupt},
        DamageCase{"TableOffsetPastTheEnd",
                   [] { return Damaged([](Built& b) { SetLe32(b.bytes, 30, 1u << 30); }); },
                   seDataCorrupt},
        DamageCase{"TableSizesCutOff",
                   [] { return Damaged([](Built& b) { b.bytes.resize(b.table + 6); }); },
                   seDataCorrupt},
        DamageCase{"CompressedTableLargerThanTheFile",
                   [] {
                     return Damaged([](Built& b) {
                       // The table ends the file, so a size one larger already reaches past the
                       // end.
                       SetLe32(b.bytes, b.table, GetLe32(b.bytes, b.table) + 1);
                     });
                   },
                   seDataCorrupt},
        DamageCase{"CompressedTableCutShort",
                   [] {
                     return Damaged([](Built& b) {
                       // The claimed size and the file shrink by the same 6 bytes, so the size
                       // still fits. The fault appears only when inflating runs out of input,
                       // which is why the code is seOpenFailed here.
                       SetLe32(b.bytes, b.table, GetLe32(b.bytes, b.table) - 6);
                       b.bytes.resize(b.bytes.size() - 6);
                     });
                   },
                   seOpenFailed},
        DamageCase{"TableIsNoZlibStream",
                   [] {
                     return Damaged([](Built& b) {
                       // The two size words are kept and only the stream is overwritten. 'z' is
                       // 0x7A, whose low four bits are not the 8 that marks deflate, so the zlib
                       // header itself is refused.
                       for (size_t i = b.table + 8; i < b.bytes.size(); ++i) b.bytes[i] = 'z';
                     });
                   },
                   seOpenFailed},
        DamageCase{"TableInflatesShorterThanItsSize",
                   [] {
                     return Damaged([](Built& b) {
                       // The stream is sound and inflates to its end, but gives one byte less than
                       // promised.
                       SetLe32(b.bytes, b.table + 4, GetLe32(b.bytes, b.table + 4) + 1);
                     });
                   },
                   seDataCorrupt},
        DamageCase{"TableInflatesLongerThanItsSize",
                   [] {
                     return Damaged([](Built& b) {
                       // Now the stream has one byte more than the size allows, which must not
                       // pass as a complete table.
                       SetLe32(b.bytes, b.table + 4, GetLe32(b.bytes, b.table + 4) - 1);
                     });
                   },
                   seDataCorrupt},
        DamageCase{
            "HugeClaimedTableSize",
            [] { return Damaged([](Built& b) { SetLe32(b.bytes, b.table + 4, 0xFFFFFFF0u); }); },
            seDataCorrupt},
        DamageCase{"CountTheTableCannotHold",
                   [] { return Damaged([](Built& b) { SetLe32(b.bytes, 38, 1000 + 7); }); },
                   seDataCorrupt},
        DamageCase{"CountOneAboveTheRecords", [] { return WithTable([](std::string&) {}, 4); },
                   seDataCorrupt},
        DamageCase{"CountBelowTheRecords", [] { return WithTable([](std::string&) {}, 2); },
                   seSuccess},
        DamageCase{"LastNameWithoutTerminator",
                   [] {
                     return WithTable([](std::string& table) {
                       // Taking off the last 17 bytes leaves the table ending in the zero after
                       // "three". Overwriting that zero gives "threee" with nothing to end it.
                       table.resize(table.size() - 17);
                       table.back() = 'e';
                     });
                   },
                   seDataCorrupt},
        DamageCase{
            "RecordCutShort",
            [] { return WithTable([](std::string& table) { table.resize(table.size() - 1); }); },
            seDataCorrupt},
        DamageCase{"NameOf254Bytes",
                   [] {
                     return WithTable([](std::string& table) {
                       // The first name has 12 bytes, so 242 more make 254, the longest name
                       // accepted. The next case inserts 243 and is refused.
                       table.insert(0, std::string(254 - 12, 'n'));  // "data\\one.txt" grows
                     });
                   },
                   seSuccess},
        DamageCase{"NameOf255Bytes",
                   [] {
                     return WithTable(
                         [](std::string& table) { table.insert(0, std::string(255 - 12, 'n')); });
                   },
                   seDataCorrupt},
        DamageCase{
            "Version1TableOffsetPastTheEnd",
            [] { return DamagedV1(0x102, [](Built& b) { SetLe32(b.bytes, 30, 1u << 20); }); },
            seDataCorrupt},
        DamageCase{"Version1CountTheFileCannotHold",
                   [] { return DamagedV1(0x102, [](Built& b) { SetLe32(b.bytes, 38, 100 + 7); }); },
                   seDataCorrupt},
        DamageCase{"Version1NameLengthPastTheEnd",
                   [] {
                     return DamagedV1(0x101,
                                      [](Built& b) { SetLe32(b.bytes, b.table, 0x7FFFFFFF); });
                   },
                   seDataCorrupt},
        DamageCase{"Version1NameFieldBelowSix",
                   [] { return DamagedV1(0x101, [](Built& b) { SetLe32(b.bytes, b.table, 5); }); },
                   seDataCorrupt},
        DamageCase{"Version100NameLengthPastTheEnd",
                   [] {
                     // The largest value also catches wrapping sums: 0xFFFFFFFF + 4 in 32 bits is
                     // 3, which would look like a length that fits.
                     return DamagedV1(0x100,
                                      [](Built& b) { SetLe32(b.bytes, b.table, 0xFFFFFFFF); });
                   },
                   seDataCorrupt},
        DamageCase{"Version1RecordCutShort",
                   [] { return DamagedV1(0x103, [](Built& b) { b.bytes.pop_back(); }); },
                   seDataCorrupt}),
    test::CaseName());

// Entries whose records do not fit their archive: the archive opens, and
// extracting them fails with seDataCorrupt, without reading or allocating
// what the record claims.
struct EntryDamageCase {
  std::string name;
  // The positions are those of the version 0x200 record: compressed size 0, aligned size 4, real
  // size 8, flags 12, offset 13. The string must keep its 17 bytes, or the records after it shift.
  std::function<void(std::string& record_fields)> damage;  // the 17 bytes after the name
  // Raw extraction does not inflate, so it can succeed where the real size or the stream is wrong.
  // It fails when the stored bytes cannot be taken from the file or deciphered.
  bool raw_ok;                                             // the stored bytes are still readable
};

void PrintTo(const EntryDamageCase& c, std::ostream* os) { *os << c.name; }

class GrfEntryDamageTest : public testing::TestWithParam<EntryDamageCase> {};

// The faults lie in one record, so opening succeeds and the damage has to be found by each way of
// extracting. The raw result depends on the case; both inflating ways must fail.
TEST_P(GrfEntryDamageTest, ExtractionFailsAsCorrupt) {
  const EntryDamageCase& c = GetParam();
  // The first record is "data\\one.txt": its fields follow 13 bytes.
  const std::string bytes = WithTable([&](std::string& table) {
    std::string fields = table.substr(13, 17);
    c.damage(fields);
    table.replace(13, 17, fields);
  });
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, bytes)) << StorageErrorName(grf.LastError());
  const PLeaf leaf = grf.Files.GetObject("data\\one.txt");
  ASSERT_NE(leaf, nullptr);
  MemoryStream raw;
  EXPECT_EQ(grf.ExtractToStreamRaw(leaf, raw), c.raw_ok);
  std::string text;
  EXPECT_FALSE(grf.ExtractToString(leaf, text));
  EXPECT_EQ(grf.LastError(), seDataCorrupt);
  MemoryStream out;
  EXPECT_FALSE(grf.ExtractToStream(leaf, out));
  // The data has to be checked before any of it is written out, for the caller's stream cannot be
  // rolled back here.
  EXPECT_EQ(out.Size(), 0) << "nothing of a failed entry reaches the stream";
  // The other entries are unharmed.
  EXPECT_TRUE(grf.ExtractToString("data\\two.txt", text));
  EXPECT_EQ(text, "second");
}

// The offset at the top guards against wrapping, since 0xFFFFFFFF + 46 in 32 bits is 45, inside
// the file. The smaller real size is 5 against the 11 bytes of "first entry", and the cut of 4
// bytes takes away the stream's closing checksum.
INSTANTIATE_TEST_SUITE_P(
    Entries, GrfEntryDamageTest,
    testing::Values(
        EntryDamageCase{"OffsetPastTheEnd", [](std::string& f) { SetLe32(f, 13, 1u << 30); },
                        false},
        EntryDamageCase{"OffsetAtTheTop", [](std::string& f) { SetLe32(f, 13, 0xFFFFFFFF); },
                        false},
        EntryDamageCase{"SizePastTheEnd", [](std::string& f) { SetLe32(f, 0, 1u << 30); }, false},
        EntryDamageCase{"EncipheredSizeAboveAligned",
                        [](std::string& f) {
                          // Flags 3 mark a file in the mixed mode. Enciphered data is handled as
                          // its aligned bytes, so a compressed size one above them asks for a byte
                          // that was not deciphered.
                          f[12] = 3;
                          SetLe32(f, 4, GetLe32(f, 0) - 1);
                        },
                        false},
        EntryDamageCase{"RealSizeLarger", [](std::string& f) { SetLe32(f, 8, 0xFFFFFFFF); }, true},
        EntryDamageCase{"RealSizeSmaller", [](std::string& f) { SetLe32(f, 8, 5); }, true},
        EntryDamageCase{"NoZlibStream", [](std::string& f) { SetLe32(f, 13, GetLe32(f, 13) + 1); },
                        true},
        EntryDamageCase{"EmptyButRealSize", [](std::string& f) { SetLe32(f, 0, 0); }, true},
        EntryDamageCase{"StreamCutShort", [](std::string& f) { SetLe32(f, 0, GetLe32(f, 0) - 4); },
                        true}),
    test::CaseName());

// --- large tables --------------------------------------------------------

// Large tables are hashed on a second thread while they inflate; the table
// must come out exactly as one loaded leaf by leaf, and a table damaged
// half-way must fail as corrupt with the thread still at work.
TEST(GrfLargeTableThreadedTest, ALargeTableLoadsAsAddingItsRecordsInOrder) {
  constexpr uint32_t kEntries = 70000;  // above the threaded loader's bar
  std::vector<RawEntry> entries;
  entries.reserve(kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) {
    // Every 1000th name repeats an earlier one: the later record shadows it.
    const uint32_t n = i % 1000 == 999 ? i - 500 : i;
    // The records are directories, so no data is stored, yet the table keeps the text's length as
    // the real size. That length, i % 7, later tells which of two records with the same name was
    // found.
    entries.push_back({"data\\texture\\" + std::to_string(n % 97) + "\\" + std::to_string(n),
                       std::string(i % 7, 'x'), 0});
  }
  const Built built = BuildV2(entries);
  TStorageGRF grf;
  ASSERT_TRUE(OpenBytes(grf, built.bytes));
  // Shadowed records still count, so the number is that of the records and not of the distinct
  // names.
  ASSERT_EQ(grf.FileCount(), kEntries);

  // Built by plain adding in table order, this list is the reference. The walk below then compares
  // the two name by name, and both must end together.
  THashList expected(THashList::kGRFListSize, nullptr);
  for (const RawEntry& entry : entries) expected.Add(entry.name);
  THashListEnumerator want = expected.GetEnumerator();
  THashListEnumerator got = grf.Files.GetEnumerator();
  while (want.MoveNext()) {
    ASSERT_TRUE(got.MoveNext());
    ASSERT_EQ(got.Current()->Name(), want.Current()->Name());
  }
  EXPECT_FALSE(got.MoveNext());
  // A name found is its last record.
  for (uint32_t i = 0; i < kEntries; i += 97) {
    const PLeaf leaf = grf.Files.GetObject(entries[i].name);
    ASSERT_NE(leaf, nullptr) << entries[i].name;
    // Names at 499 of each thousand were repeated 500 records later. Stepping by 97 reaches one
    // such name: for i = 6499 the last record is 6999, so the real size must be 6999 % 7 = 6 and
    // not 6499 % 7 = 3.
    const uint32_t last = i % 1000 == 499 ? i + 500 : i;
    EXPECT_EQ(TStorageGRF::Entry(leaf)->RealSize, last % 7) << entries[i].name;
  }

  // Records that run out half-way: the count promises more than the table
  // holds.
  std::string cut = built.bytes;
  // The stored count becomes 140000 while the table still holds 70000 records, and its stream and
  // sizes stay sound. The shortage can therefore not be blamed on inflating.
  SetLe32(cut, 38, kEntries * 2 + 7);
  TStorageGRF damaged;
  EXPECT_FALSE(OpenBytes(damaged, cut));
  EXPECT_EQ(damaged.LastError(), seDataCorrupt);
}

}  // namespace
}  // namespace vask
