/*
 * Checks the ELY archive writer against the reader, and the reader against archives bent by hand.
 * WriteArchive runs ConfArchiveWriter into memory, TConfStream loads those bytes from memory or
 * from a file in a temporary folder, and Get inflates one member into an output stream. The tests
 * share one layout: an 18-byte header, zlib members back to back, then a zlib table whose
 * positions count from byte 6. Damage tests patch header fields or append a replacement table
 * through ReplaceTable. The last fixture loads a shipped archive and also parses its config.ini.
 */
#include "config/conf_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/conf_writer.h"
#include "config/embed_options.h"
#include "config/modular_engine.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Members go in the order given, which the layout and duplicate-name tests rely on. A failed write
// is reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string WriteArchive(const Members& members) {
  ConfArchiveWriter writer;
  for (const auto& [name, bytes] : members) writer.Add(name, bytes);
  MemoryStream out;
  const Status status = writer.WriteTo(out);
  EXPECT_TRUE(status.ok()) << status.message();
  return out.Take();
}

std::string Zlib(const std::string& bytes) {
  // compressBound gives the worst-case size for the buffer. compress2 then overwrites `length`
  // with the size it really used, and the resize below cuts the string to that.
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  // The level has to match the writer's, because the layout test compares these bytes with the
  // stored member and DamageCases takes stored sizes from them.
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
            Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

// Reads a little-endian value from its top byte down: bytes 02 01 00 00 give 0, 0, 1, then 1 << 8
// | 2 = 258. The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the
// bits above it. `at + 3` must lie within the string.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Overwrites four bytes in place, lowest first, and never grows the string, so the caller must
// supply at least `at + 4` bytes. The shift binds tighter than the mask: for 258 the bytes are 02
// 01 00 00.
void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  Put32(bytes, 0, value);
  return bytes;
}

// One raw member-table entry; `position` counts from byte 6 of the archive.
std::string Entry(const std::string& name, uint32_t stored, uint32_t real, uint32_t position) {
  // The name's length takes a single byte, which is where the 255-byte limit comes from. An entry
  // for "config.ini" is 1 + 10 + 3 * 4 = 23 bytes long.
  return std::string(1, static_cast<char>(name.size())) + name + Le32(stored) + Le32(real) +
         Le32(position);
}

// Appends `table` (already compressed or not, as given) and points the
// header at it with `count` members. The old table stays behind as junk.
void ReplaceTable(std::string& archive, const std::string& table, uint32_t count) {
  // Bytes 6, 10 and 14 hold the member count, the table's stored size and its offset. Unlike
  // member positions, the offset counts from the start of the archive.
  Put32(archive, 6, count);
  Put32(archive, 10, static_cast<uint32_t>(table.size()));
  // Must run before the append: the size at this moment is the offset at which the new table will
  // begin.
  Put32(archive, 14, static_cast<uint32_t>(archive.size()));
  archive += table;
}

// Rewinds first, so the result is the whole stream wherever an earlier read or write left the
// position.
std::string ReadAll(Stream& stream) {
  std::string bytes;
  stream.SetPosition(0);
  stream.ReadRest(bytes);
  return bytes;
}

// Magic, version 1 and three zero fields, 4 + 2 + 12 bytes. The explicit length is needed because
// the zero bytes would otherwise end the string after "ELY".
const std::string kEmptyArchive("ELY\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0", 18);

// ---------------------------------------------------------------------------
// Writer: what it lays down, and that the reader gets every byte back.

struct RoundTripCase {
  // Shown by SCOPED_TRACE when a check fails, to tell which row of the table it was.
  std::string name;
  Members members;
};

// Fills the string from a xorshift generator, so that deflate finds next to nothing to shorten.
// The fixed start value makes equal sizes give equal bytes, which lets tests call it again for the
// expected contents. The state must not start at zero, as it would then stay zero.
std::string Incompressible(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

// Compares names, sizes, order and contents after a write and a load. Names that differ only in
// letter case must stay two members, and an empty member must come back empty instead of failing.
TEST(ConfWriterTest, RoundTripsThroughTheReader) {
  const std::vector<RoundTripCase> cases = {
      {"NoMembers", {}},
      {"OneMember", {{"config.ini", "[Main]\r\nkey = 1\r\n"}}},
      {"EmptyMember", {{"empty.txt", ""}, {"config.ini", "x"}}},
      {"BinaryBytes", {{"images/bg.jpg", std::string("\0\xFF\r\n\x1A\0", 6)}}},
      {"NestedNamesKeepCase",
       {{"Languages/Default.ini", "a"}, {"languages/default.ini", "b"}, {"Scripts/main.js", "c"}}},
      // Larger than one inflate chunk both ways.
      {"LargeIncompressible", {{"music.ogg", Incompressible(200 * 1024)}}},
      {"LargeCompressible", {{"big.txt", std::string(300 * 1024, 'z')}}},
      {"LongestName", {{std::string(255, 'n'), "long"}}},
  };
  for (const RoundTripCase& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryStream archive(WriteArchive(row.members));
    TConfStream conf;
    ASSERT_TRUE(conf.Load(archive)) << conf.LastError();
    // Fatal on a mismatch, because the loop below indexes Files() by the row's member number.
    ASSERT_EQ(conf.Files().size(), row.members.size());
    for (size_t i = 0; i < row.members.size(); ++i) {
      const auto& [name, bytes] = row.members[i];
      EXPECT_EQ(conf.Files()[i].Name, name);
      EXPECT_EQ(conf.Files()[i].RealLen, bytes.size());
      MemoryStream out;
      ASSERT_TRUE(conf.Get(name, out)) << conf.LastError();
      EXPECT_EQ(out.Position(), 0);
      // Compared inside EXPECT_TRUE so that a mismatch in a member of hundreds of kilobytes does
      // not print both strings.
      EXPECT_TRUE(out.data() == bytes) << "member " << name << " differs";
    }
  }
}

// Pins the bytes on disk, which a round trip alone cannot do: writer and reader could agree on a
// wrong layout and still pass there.
TEST(ConfWriterTest, LaysOutHeaderMembersBackToBackAndTableLast) {
  const Members members = {{"config.ini", "[Main]\n"}, {"images/bg.jpg", Incompressible(1000)}};
  const std::string bytes = WriteArchive(members);
  ASSERT_GE(bytes.size(), 18u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("ELY\0\1\0", 6));
  EXPECT_EQ(Get32(bytes, 6), 2u);
  const uint32_t table_size = Get32(bytes, 10);
  const uint32_t table_offset = Get32(bytes, 14);
  // Widened to 64 bits so that the sum of two 32-bit fields cannot wrap round and match by
  // accident.
  EXPECT_EQ(uint64_t{table_offset} + table_size, bytes.size()) << "table is not last";

  MemoryStream archive(bytes);
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive)) << conf.LastError();
  uint32_t expected_pos = 18;  // position 12 counted from byte 6
  for (size_t i = 0; i < members.size(); ++i) {
    const TConfFile& file = conf.Files()[i];
    SCOPED_TRACE(file.Name);
    // Pos is already counted from the start of the archive: the reader has added 6 to the table's
    // position, so the first member's 12 becomes 18.
    EXPECT_EQ(file.Pos, expected_pos);
    EXPECT_EQ(file.Hash, ConfNameHash(file.Name));
    // Every stream is zlib at the default level: header 78 9C.
    EXPECT_EQ(bytes.substr(file.Pos, 2), "\x78\x9C");
    EXPECT_EQ(bytes.substr(file.Pos, file.Compressed_Len), Zlib(members[i].second));
    expected_pos += file.Compressed_Len;
  }
  // By now expected_pos is the end of the last member, so equality means there is no gap before
  // the table either.
  EXPECT_EQ(expected_pos, table_offset) << "members are not back to back";
  EXPECT_EQ(bytes.substr(table_offset, 2), "\x78\x9C");
}

// The writer turns backslashes into slashes, so the listed name differs from the one passed to
// Add.
TEST(ConfWriterTest, StoresBackslashNamesWithSlashes) {
  ConfArchiveWriter writer;
  writer.Add("Languages\\Default.ini", "lang");
  MemoryStream archive;
  ASSERT_TRUE(writer.WriteTo(archive).ok());
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  ASSERT_EQ(conf.Files().size(), 1u);
  EXPECT_EQ(conf.Files()[0].Name, "Languages/Default.ini");
}

// Add itself returns nothing to check here; the name is refused when WriteTo runs. 255 bytes, the
// longest length one byte can hold, passes in the round-trip test.
TEST(ConfWriterTest, RejectsNameLongerThan255Bytes) {
  ConfArchiveWriter writer;
  writer.Add(std::string(256, 'n'), "x");
  MemoryStream archive;
  const Status status = writer.WriteTo(archive);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "member name is longer than 255 bytes: " + std::string(256, 'n'));
}

// The old content is far longer than the new archive, so a writer that only overwrote from the
// start would leave a tail of 'x' and fail the comparison.
TEST(ConfWriterTest, ReplacesWhatTheStreamHeldBefore) {
  MemoryStream archive(std::string(10000, 'x'));
  ConfArchiveWriter writer;
  writer.Add("config.ini", "a");
  ASSERT_TRUE(writer.WriteTo(archive).ok());
  EXPECT_EQ(archive.data(), WriteArchive({{"config.ini", "a"}}));
}

// ---------------------------------------------------------------------------
// Reader.

class ConfStreamTest : public testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    return dir_ / name;
  }
  // Returns the member's text, or the reader's error in angle brackets, so a failed Get shows its
  // cause in the comparison. It also checks that Get leaves the output rewound to position 0.
  std::string GetText(TConfStream& conf, const std::string& name) {
    MemoryStream out;
    if (!conf.Get(name, out)) return "<Get failed: " + conf.LastError() + ">";
    EXPECT_EQ(out.Position(), 0);
    return out.data();
  }

  // A fresh folder for each test, used both for archive files and as the place where loose files
  // are looked up.
  test::TempDir dir_;
};

TEST_F(ConfStreamTest, BackslashNameFindsSlashMember) {
  MemoryStream archive(WriteArchive({{"Languages/Default.ini", "default"}}));
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  EXPECT_EQ(GetText(conf, "Languages\\Default.ini"), "default");
  EXPECT_EQ(GetText(conf, "Languages/Default.ini"), "default");
}

// Member names are matched by exact letter case, and only a name that misses goes on to the loose
// files. Separators are converted before either lookup, as the slash in the error message shows.
TEST_F(ConfStreamTest, LetterCaseCountsAndOtherCaseFallsToLooseFile) {
  MemoryStream archive(WriteArchive({{"Languages/Default.ini", "member"}}));
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  conf.DebugPath = dir_.path();
  EXPECT_FALSE(conf.Contains("languages\\default.ini"));
  MemoryStream out;
  EXPECT_FALSE(conf.Get("languages\\default.ini", out));
  EXPECT_EQ(conf.LastError(), "\"languages/default.ini\" is neither a member nor a file");

  // Written after the failed Get above, so the second lookup also shows that a miss is not
  // remembered.
  dir_.Write("languages/default.ini", "loose");
  EXPECT_EQ(GetText(conf, "languages\\default.ini"), "loose");
  EXPECT_EQ(GetText(conf, "Languages\\Default.ini"), "member");
}

TEST_F(ConfStreamTest, WithoutArchiveEveryNameComesFromTheCurrentFolder) {
  const std::string previous = GetCurrentDir();
  // The current folder belongs to the whole process. The results are therefore gathered into
  // locals and the old folder restored before they are checked, so a failed check cannot leave
  // later tests in this one.
  ASSERT_TRUE(SetCurrentDir(dir_.path()));
  dir_.Write("config.ini", "[Main]\n");
  dir_.Write("Languages/Default.ini", "lang");

  TConfStream conf;
  // A failed Load still leaves the object usable: with no members and no DebugPath, Get looks in
  // the current folder.
  EXPECT_FALSE(conf.Load(dir_ / "patcher.conf"));
  EXPECT_EQ(conf.LastError(), dir_ / "patcher.conf: no such file");
  EXPECT_TRUE(conf.Files().empty());
  const std::string config = GetText(conf, "config.ini");
  const std::string lang = GetText(conf, "Languages\\Default.ini");
  MemoryStream out;
  const bool missing = conf.Get("images/bg.jpg", out);
  ASSERT_TRUE(SetCurrentDir(previous));

  EXPECT_EQ(config, "[Main]\n");
  EXPECT_EQ(lang, "lang");
  EXPECT_FALSE(missing);
}

// The folder holds its own config.ini to show that the archive comes first.
TEST_F(ConfStreamTest, DebugFolderServesOnlyNamesMissingFromTheArchive) {
  MemoryStream archive(WriteArchive({{"config.ini", "from archive"}}));
  dir_.Write("Tools/config.ini", "from debug folder");
  dir_.Write("Tools/Scripts/main.js", "script");
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  // The trailing backslash is deliberate: the path must join with member names whichever separator
  // it ends in.
  conf.DebugPath = dir_ / "Tools\\";
  EXPECT_EQ(GetText(conf, "config.ini"), "from archive");
  EXPECT_EQ(GetText(conf, "Scripts\\main.js"), "script");
}

TEST_F(ConfStreamTest, LaterOfTwoSameNamedMembersWins) {
  MemoryStream archive(
      WriteArchive({{"config.ini", "first"}, {"a", "a"}, {"config.ini", "second"}}));
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  // Both members stay in the list; only the lookup by name prefers the later one.
  EXPECT_EQ(conf.Files().size(), 3u);
  EXPECT_EQ(GetText(conf, "config.ini"), "second");
}

// A zero table offset decides the matter alone, before count and size are looked at. The member's
// bytes are still in the stream, but it is not listed, so the name falls to the loose file.
TEST_F(ConfStreamTest, TableOffsetZeroIsAnEmptyArchive) {
  std::string bytes = WriteArchive({{"config.ini", "member"}});
  Put32(bytes, 14, 0);  // count and size still claim one member
  MemoryStream archive(bytes);
  TConfStream conf;
  EXPECT_TRUE(conf.Load(archive));
  EXPECT_EQ(conf.LastError(), "");
  EXPECT_TRUE(conf.Files().empty());
  conf.DebugPath = dir_.path();
  dir_.Write("config.ini", "loose");
  EXPECT_EQ(GetText(conf, "config.ini"), "loose");
}

// After each refusal the object must hold no members, and LastError must name the actual cause.
TEST_F(ConfStreamTest, RejectsWrongMagicOrVersion) {
  const std::string good = WriteArchive({{"config.ini", "member"}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The version is two little-endian bytes at 4 and 5. Setting byte 5 to 1 beside the existing 1
  // in byte 4 gives 1 + 256 = 257, which a reader looking at one byte only would take for version
  // 1.
  std::string not_zero = good;
  not_zero[3] = ' ';
  std::string version2 = good;
  version2[4] = 2;
  std::string version256 = good;
  version256[5] = 1;
  // The magic is judged first: two bytes are "not an ELY archive", while a correct magic followed
  // by too little is a truncated header. 5 bytes stop inside the version and 17 are one short of
  // the full header.
  const std::vector<Case> cases = {
      {"MagicWithoutZeroByte", not_zero, "not an ELY archive"},
      {"Version2", version2, "unsupported ELY archive version 2"},
      {"Version257", version256, "unsupported ELY archive version 257"},
      {"OtherFormat", std::string("Master of Magic\0\0\0\0\0", 20) + good.substr(18),
       "not an ELY archive"},
      {"ShorterThanMagic", "EL", "not an ELY archive"},
      {"CutInsideVersion", std::string("ELY\0\1", 5), "the archive header is truncated"},
      {"CutInsideHeader", good.substr(0, 17), "the archive header is truncated"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryStream archive(row.bytes);
    TConfStream conf;
    EXPECT_FALSE(conf.Load(archive));
    EXPECT_EQ(conf.LastError(), row.error);
    EXPECT_TRUE(conf.Files().empty());
    EXPECT_FALSE(conf.Contains("config.ini"));
  }
}

TEST_F(ConfStreamTest, EmptyStreamBecomesEmptyArchive) {
  MemoryStream archive;
  TConfStream conf;
  EXPECT_TRUE(conf.Load(archive)) << conf.LastError();
  EXPECT_TRUE(conf.Files().empty());
  // Load writes the empty header into the stream it was given, so the caller's bytes change.
  EXPECT_EQ(archive.data(), kEmptyArchive);
}

TEST_F(ConfStreamTest, EmptyWritableFileBecomesEmptyArchiveOnDisk) {
  const std::string path = WriteFile("patcher.conf", "");
  {
    // The inner scope frees the reader, and with it the file it holds open, before the test reads
    // the file back.
    TConfStream conf;
    EXPECT_TRUE(conf.Load(path)) << conf.LastError();
    EXPECT_TRUE(conf.Files().empty());
  }
  EXPECT_EQ(dir_.Read("patcher.conf"), kEmptyArchive);
}

TEST_F(ConfStreamTest, EmptyFileOthersReadStaysEmptyAndFails) {
  const std::string path = WriteFile("patcher.conf", "");
  // Held open until the test ends. With another reader on the file Load cannot get write access,
  // so it has no way to lay down the empty header and must fail without touching the file.
  auto reader = FileStream::OpenRead(path);
  ASSERT_TRUE(reader.ok()) << reader.message();
  TConfStream conf;
  EXPECT_FALSE(conf.Load(path));
  EXPECT_EQ(conf.LastError(), "the archive is empty and cannot be written");
  EXPECT_EQ(dir_.Read("patcher.conf"), "");
}

TEST_F(ConfStreamTest, LoadedArchiveIsLockedAgainstWritersUntilFreed) {
  const std::string path = WriteFile("patcher.conf", WriteArchive({{"config.ini", "x"}}));
  {
    // Scoped so that the check after the block sees the file released by the reader's destructor.
    TConfStream conf;
    ASSERT_TRUE(conf.Load(path)) << conf.LastError();
    EXPECT_TRUE(IsFileInUse(path));
    EXPECT_FALSE(
        FileStream::Open(path, FileAccess::kReadWrite, FileShare::kRead, FileCreate::kOpenExisting)
            .ok());
    EXPECT_FALSE(
        FileStream::Open(path, FileAccess::kWrite, FileShare::kExclusive, FileCreate::kOpenExisting)
            .ok());
    // Opened exclusively: not even a reader that denies writers gets in.
    EXPECT_FALSE(FileStream::OpenRead(path).ok());
    EXPECT_EQ(GetText(conf, "config.ini"), "x");
  }
  EXPECT_FALSE(IsFileInUse(path));
}

TEST_F(ConfStreamTest, ArchiveOthersReadIsOpenedReadOnlyBesideThem) {
  const std::string path = WriteFile("patcher.conf", WriteArchive({{"config.ini", "x"}}));
  // Declared outside the block so that it outlives the other reader and its own lock can be looked
  // at alone.
  TConfStream conf;
  {
    auto reader = FileStream::OpenRead(path);
    ASSERT_TRUE(reader.ok()) << reader.message();
    // Exclusive access is refused while the other handle exists, so Load falls back to reading
    // only. That is enough here, since the archive is not empty.
    ASSERT_TRUE(conf.Load(path)) << conf.LastError();
    EXPECT_EQ(GetText(conf, "config.ini"), "x");
  }
  // The other reader has gone; our own read handle still keeps writers out
  // but lets readers in.
  EXPECT_TRUE(IsFileInUse(path));
  EXPECT_TRUE(FileStream::OpenRead(path).ok());
}

// ---------------------------------------------------------------------------
// Damaged archives: every one fails with its own message, leaves no members
// behind when the table is bad, and never serves a loose file in place of a
// damaged member.

const std::string kConfig = "[Main]\nname = \"value\"\n";
// Serves as the second member, the one that stays intact while config.ini is damaged.
const std::string kImage = Incompressible(300);

// One way to spoil a good two-member archive. A row fills in either load_error or get_error, and
// the test uses load_error to decide which path to check.
struct Damage {
  std::string name;
  std::function<void(std::string& archive)> apply;
  std::string load_error;  // empty when Load succeeds
  std::string get_error;   // Get("config.ini") after a successful Load
};

std::vector<Damage> DamageCases() {
  // Compressing the contents again gives the sizes the writer stored, so hand-made entries can
  // point at the real members.
  const uint32_t config_stored = static_cast<uint32_t>(Zlib(kConfig).size());
  const uint32_t image_stored = static_cast<uint32_t>(Zlib(kImage).size());
  // The first member sits at position 12, so the second begins at 12 plus the first one's stored
  // size.
  const std::string image_entry = Entry("images/bg.jpg", image_stored,
                                        static_cast<uint32_t>(kImage.size()), 12 + config_stored);
  // Uses only its arguments and a namespace constant. The returned rows keep copies of this
  // lambda, so a local captured here by reference would dangle once the function returns.
  auto config_entry = [&](uint32_t stored, uint32_t position) {
    return Entry("config.ini", stored, static_cast<uint32_t>(kConfig.size()), position);
  };
  // Cutting 4 bytes off the table removes zlib's closing checksum. The table is last, so one extra
  // byte of size already runs past the end. A count of 0xFFFFFFFF is read as signed, hence -1.
  // Position 0xFFFFFFFE plus 6 would wrap to 4 in 32 bits and seem to lie inside the archive, so
  // that row needs the sum taken in a wider type.
  return {
      {"FlippedTableByte", [](std::string& a) { a[Get32(a, 14) + Get32(a, 10) / 2] ^= 0x55; },
       "member table is not a valid zlib stream", ""},
      {"TableCutShort", [](std::string& a) { Put32(a, 10, Get32(a, 10) - 4); },
       "member table is not a valid zlib stream", ""},
      {"TableNotZlib", [=](std::string& a) { ReplaceTable(a, config_entry(config_stored, 12), 1); },
       "member table is not a valid zlib stream", ""},
      {"TableOffsetPastEnd",
       [](std::string& a) { Put32(a, 14, static_cast<uint32_t>(a.size()) + 1); },
       "member table lies outside the archive", ""},
      {"TableSizePastEnd", [](std::string& a) { Put32(a, 10, Get32(a, 10) + 1); },
       "member table lies outside the archive", ""},
      {"CountLargerThanTable", [](std::string& a) { Put32(a, 6, 3); },
       "member table is truncated: it holds 2 of 3 members", ""},
      {"HugeCount", [](std::string& a) { Put32(a, 6, 0x7FFFFFFF); },
       "member table is truncated: it holds 2 of 2147483647 members", ""},
      {"NegativeCount", [](std::string& a) { Put32(a, 6, 0xFFFFFFFF); },
       "member table has a negative member count (-1)", ""},
      {"EntryCutShort",
       [=](std::string& a) {
         // The table is cut before it is compressed, so the zlib stream is sound and only the
         // second entry's last field is short. The first entry is whole, hence "1 of 2".
         const std::string table = config_entry(config_stored, 12) + image_entry;
         ReplaceTable(a, Zlib(table.substr(0, table.size() - 2)), 2);
       },
       "member table is truncated: it holds 1 of 2 members", ""},
      {"TableLargerThanCountAllows",
       [=](std::string& a) {
         // One entry needs at most 1 + 255 + 12 = 268 bytes, and this table inflates to 23 + 600 =
         // 623.
         ReplaceTable(a, Zlib(config_entry(config_stored, 12) + std::string(600, '\0')), 1);
       },
       "member table holds more data than 1 members need", ""},
      {"MemberPositionPastEnd",
       [=](std::string& a) {
         // A bad member position does not fail Load; it shows up only when that member is asked
         // for.
         const uint32_t past_end = static_cast<uint32_t>(a.size()) + 1000;
         ReplaceTable(a, Zlib(config_entry(config_stored, past_end)), 1);
       },
       "", "member \"config.ini\" lies outside the archive"},
      {"MemberSizePastEnd",
       [=](std::string& a) {
         ReplaceTable(a, Zlib(config_entry(static_cast<uint32_t>(a.size()) + 1000, 12)), 1);
       },
       "", "member \"config.ini\" lies outside the archive"},
      {"MemberPositionBeyond32Bits",
       [=](std::string& a) { ReplaceTable(a, Zlib(config_entry(config_stored, 0xFFFFFFFE)), 1); },
       "", "member \"config.ini\" lies outside the archive"},
      {"MemberNotZlib",
       [=](std::string& a) { a.replace(18, config_stored, std::string(config_stored, 'x')); }, "",
       "member \"config.ini\" is not a valid zlib stream"},
      {"MemberCutShort",
       [=](std::string& a) {
         // One byte less drops the end of the stream's checksum: the data is complete, but the
         // stream never reaches its end.
         ReplaceTable(a, Zlib(config_entry(config_stored - 1, 12) + image_entry), 2);
       },
       "", "member \"config.ini\" is not a valid zlib stream"},
      {"MemberEmpty", [=](std::string& a) { ReplaceTable(a, Zlib(config_entry(0, 12)), 1); }, "",
       "member \"config.ini\" is not a valid zlib stream"},
  };
}

TEST_F(ConfStreamTest, DamagedArchivesFailWithTheirOwnMessage) {
  const std::string good = WriteArchive({{"config.ini", kConfig}, {"images/bg.jpg", kImage}});
  // Has the same name as the damaged member, so a reader that fell back to loose files would
  // succeed here and fail the test.
  dir_.Write("config.ini", "loose file that must not stand in for a damaged member");
  for (const Damage& row : DamageCases()) {
    SCOPED_TRACE(row.name);
    // Each row damages its own copy, so the rows do not build on one another.
    std::string bytes = good;
    row.apply(bytes);
    MemoryStream archive(bytes);
    TConfStream conf;
    conf.DebugPath = dir_.path();
    const bool loaded = conf.Load(archive);
    if (!row.load_error.empty()) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(conf.LastError(), row.load_error);
      EXPECT_TRUE(conf.Files().empty());
      // get_error has a meaning only for archives that load, so the rest of the loop is skipped.
      continue;
    }
    ASSERT_TRUE(loaded) << conf.LastError();
    MemoryStream out;
    EXPECT_FALSE(conf.Get("config.ini", out));
    EXPECT_EQ(conf.LastError(), row.get_error);
  }
}

TEST_F(ConfStreamTest, OneDamagedMemberLeavesTheOthersReadable) {
  std::string bytes = WriteArchive({{"config.ini", kConfig}, {"images/bg.jpg", kImage}});
  const uint32_t config_stored = static_cast<uint32_t>(Zlib(kConfig).size());
  // Replaced by the same number of bytes, so the second member and the table keep their offsets.
  bytes.replace(18, config_stored, std::string(config_stored, 'x'));
  MemoryStream archive(bytes);
  TConfStream conf;
  ASSERT_TRUE(conf.Load(archive));
  MemoryStream out;
  EXPECT_FALSE(conf.Get("config.ini", out));
  EXPECT_EQ(GetText(conf, "images/bg.jpg"), kImage);
  // A successful Get clears the message left by the failed one before it.
  EXPECT_EQ(conf.LastError(), "");
}

TEST_F(ConfStreamTest, MembersAreReadFromTheOpenFile) {
  const std::string path =
      WriteFile("patcher.conf", WriteArchive({{"config.ini", kConfig}, {"images/bg.jpg", kImage}}));
  TConfStream conf;
  ASSERT_TRUE(conf.Load(path)) << conf.LastError();
  // Asked for in the reverse of their stored order, so Get has to seek to each member and cannot
  // rely on where the last read stopped.
  EXPECT_EQ(GetText(conf, "images\\bg.jpg"), kImage);
  EXPECT_EQ(GetText(conf, "config.ini"), kConfig);
  // Into a stream that already holds bytes: written from position 0.
  MemoryStream out(std::string("xxxx"));
  // Puts the position behind the old bytes, where a plain write would append. The 22 bytes of
  // kConfig cover the old four, so the test does not tell what becomes of longer old content.
  out.SetPosition(4);
  ASSERT_TRUE(conf.Get("config.ini", out));
  EXPECT_EQ(ReadAll(out), kConfig);
}

// ---------------------------------------------------------------------------
// The configuration archive cut out of a Thor patcher an operator shipped
// (the "CONFIG" resource; see PROVENANCE.md beside it). Read from a copy, as
// the reader opens a file it may write to for writing.

class RealConfArchiveTest : public ConfStreamTest {
 protected:
  // Runs before each test of this fixture. A skip or a failed ASSERT here also keeps the test body
  // from running, so the bodies can count on a loaded archive.
  void SetUp() override {
    const std::string real =
        std::string(VASK_REAL_FIXTURES_DIR) + "/thor-client/runemidgard-config-resource.ely";
    if (!FileExists(real)) GTEST_SKIP() << "no real configuration archive at " << real;
    auto file = FileStream::OpenRead(real);
    ASSERT_TRUE(file.ok());
    std::string bytes;
    ASSERT_TRUE((*file)->ReadRest(bytes));
    ASSERT_TRUE(conf_.Load(WriteFile("config.ely", bytes))) << conf_.LastError();
  }

  // Destroyed before the base class's dir_, so the copied archive is closed before its folder goes
  // away.
  TConfStream conf_;
};

TEST_F(RealConfArchiveTest, ListsItsMembersAndReadsEachBackAtItsSize) {
  const std::vector<std::string> expected = {
      "config.ini",
      "images/backprogress.png",
      "images/bg.jpg",
      "images/exit.png",
      "images/forum-hover.png",
      "images/forum.png",
      "images/frontprogress.png",
      "images/register-hover.png",
      "images/register.png",
      "images/start-hover.png",
      "images/start.png",
      "images/vote-hover.png",
      "images/vote.png",
      "images/website-hover.png",
      "images/website.png",
      "LanguageMap.ini",
      "Languages/Chinese_Simplified.ini",
      "Languages/Chinese_Traditional.ini",
      "Languages/Default.ini",
      "Languages/French.ini",
      "Languages/German.ini",
      "Languages/Indonesian.ini",
      "Languages/Swedish.ini",
      "Scripts/main.js",
      "Scripts/test.js",
  };
  EXPECT_EQ(conf_.Version(), 1);
  std::vector<std::string> names;
  for (const TConfFile& file : conf_.Files()) names.push_back(file.Name);
  // Compares the order as well as the names: Files() keeps the order of the table.
  EXPECT_EQ(names, expected);
  for (const TConfFile& file : conf_.Files()) {
    SCOPED_TRACE(file.Name);
    MemoryStream out;
    ASSERT_TRUE(conf_.Get(file.Name, out)) << conf_.LastError();
    EXPECT_EQ(out.Size(), static_cast<int64_t>(file.RealLen));
    // Pictures inflate to their own format's signature.
    for (const auto& [extension, magic] :
         {std::pair<std::string, std::string>{".png", "\x89PNG"}, {".jpg", "\xFF\xD8\xFF"}}) {
      // Members with other extensions, the ini and js files, are checked for size only.
      if (file.Name.ends_with(extension)) {
        EXPECT_EQ(out.data().substr(0, magic.size()), magic);
      }
    }
  }
}

TEST_F(RealConfArchiveTest, ItsConfigIniParsesIntoTheOptionsAndControls) {
  MemoryStream config;
  ASSERT_TRUE(conf_.Get("config.ini", config)) << conf_.LastError();
  TModularEngine parser;
  // Row() counts from zero, so one is added to report the line as an editor shows it.
  ASSERT_TRUE(parser.LoadFromStream(config)) << "line " << parser.Row() + 1;
  const TEmbedOptions options(parser, dir_.path());
  EXPECT_EQ(options.Main.RootURL(), "http://patch.rune-midgard.com:8080/Thor_Web/");
  EXPECT_EQ(options.Main.RemoteConfigFile(), "main.ini");
  EXPECT_EQ(options.Main.TimeOut(), 30u);
  EXPECT_EQ(options.Main.StatusFile(), "rune-midgard.dat");
  EXPECT_EQ(options.Main.DefaultGRF(), "Rune-Midgard.grf");
  EXPECT_EQ(options.Main.ClientEXE(), "Rune-Midgard.exe");
  EXPECT_TRUE(options.Main.FinishOnConnectionFailure());
  EXPECT_EQ(options.Window.Style(), "none");
  // Its Width and Height (800 by 500) set nothing: the background gives the size.
  EXPECT_EQ(options.Window.Width(), 0);
  EXPECT_EQ(options.Window.Height(), 0);
  EXPECT_EQ(options.Window.Background(), "images/bg.jpg");
  EXPECT_TRUE(options.Window.DragHandling());
  EXPECT_FALSE(options.Window.FadeOnDrag());
  EXPECT_EQ(options.BGM.Volume(), 20);
  EXPECT_EQ(options.Misc.Title(), "Rune-Midgard Patcher");

  struct ButtonCase {
    const char* name;
    int left;
    int top;
  };
  const std::vector<ButtonCase> buttons = {{"START", 654, 427},   {"EXIT", 720, 15},
                                           {"FORUMS", 43, 107},   {"REGISTER", 43, 250},
                                           {"WEBSITE", 398, 107}, {"VOTE", 585, 107}};
  // The sections come back in the order of the file, and the table above lists them in that order.
  const std::vector<TSection*> found = parser.GetByType(mtuiButton);
  // Fatal, because the loop indexes `found` by the table's row.
  ASSERT_EQ(found.size(), buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(buttons[i].name);
    const TValueList& values = found[i]->Values;
    EXPECT_EQ(found[i]->Name(), buttons[i].name);
    EXPECT_EQ(values.GetAsInteger("Left"), buttons[i].left);
    EXPECT_EQ(values.GetAsInteger("Top"), buttons[i].top);
    // Every picture a button names is in the archive.
    for (const char* key : {"Default", "OnHover", "OnDown"}) {
      EXPECT_TRUE(conf_.Contains(values.GetAsString(key))) << key << " " << values.GetAsString(key);
    }
  }
  EXPECT_EQ(parser.GetByType(mtuiLabel).size(), 1u);
  // Must be fatal: the next check takes element 0 of the same list.
  ASSERT_EQ(parser.GetByType(mtuiProgressBar).size(), 1u);
  EXPECT_TRUE(
      conf_.Contains(parser.GetByType(mtuiProgressBar)[0]->Values.GetAsString("FrontImage")));
}

}  // namespace
}  // namespace vask
