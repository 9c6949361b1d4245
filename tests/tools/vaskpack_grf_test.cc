// Runs the real `vaskpack grf` on archives in a temporary folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "support/disk_full.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

// Runs the command-line tool as a child process and judges it by exit code, printed text and the
// bytes left on disk. The archive library works beside it in the test process, building inputs,
// supplying expected sizes and reading results back, so that the tool is not checked only against
// itself. The tests share a fixture whose temporary folder holds the archives as well as what the
// tool printed. The repack tests extend it: an archive full of unused room is built, a snapshot of
// its entries is taken, the tool runs, and snapshot, layout and folder listing are compared
// afterwards.
class VaskpackGrfTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }

  // An archive written by the library, to check the tool against.
  std::string MakeArchive(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
    // The checks here are EXPECT_ and not ASSERT_, because a fatal googletest assertion returns
    // without a value and so compiles only in a function that returns void.
    TStorageGRF grf;
    EXPECT_TRUE(grf.Open(dir_ / name));
    for (const auto& [entry, bytes] : entries) {
      MemoryStream data(bytes);
      EXPECT_TRUE(grf.Add(entry, data));
    }
    EXPECT_TRUE(grf.Save());
    return dir_ / name;
  }

  test::TempDir dir_;
};

TEST_F(VaskpackGrfTest, NewAddListCatDeleteVerify) {
  const std::string archive = dir_ / "data.grf";
  const ToolRun created = Vaskpack({"grf", "new", archive});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // An archive without entries is still a complete one, with a header and a table block, which
  // gives it a fixed size above zero.
  EXPECT_EQ(dir_.Read("data.grf").size(), 62u);

  // The explicit length 6 keeps the leading NUL; without it the string would end there and be
  // empty. CR LF, 0x1A and 0xFF are bytes that a text-mode stream may translate or take for an
  // end, so `cat` has to write in binary mode to pass.
  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  dir_.Write("in/bin.dat", binary);
  dir_.Write("in/text.txt", std::string(1000, 't'));
  // An argument has the form NAME=PATH. `/` binds tighter than `+`, so the path is joined first
  // and then appended to the name.
  const ToolRun added = Vaskpack({"grf", "add", archive, "data\\b.dat=" + dir_ / "in/bin.dat",
                                  "data\\a\\text.txt=" + dir_ / "in/text.txt"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out + added.err, "");

  std::string expected;
  {
    // The expected sizes are read through the library, since a compressed size depends on the
    // deflate implementation and cannot be a literal. The enclosing block closes the archive again
    // before the tool is run on it.
    TStorageGRF grf;
    ASSERT_TRUE(grf.OpenStream(std::move(FileStream::OpenRead(archive)).value(), archive));
    // The order is that of the names, which the listing must follow, and not the order in which
    // the two were added above.
    for (const char* name : {"data\\a\\text.txt", "data\\b.dat"}) {
      const TGRFEntry* entry = TStorageGRF::Entry(grf.Files.GetObject(name));
      expected += std::string(name) + "\t" + std::to_string(entry->RealSize) + "\t" +
                  std::to_string(entry->CompressedSize) + "\t0x01\n";
    }
  }
  const ToolRun listed = Vaskpack({"grf", "list", archive});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, expected);
  // One literal check that does not lean on the library: 15 characters of name, a tab, the four
  // digits of 1000 and another tab make 21.
  EXPECT_EQ(listed.out.substr(0, 21), "data\\a\\text.txt\t1000\t");

  const ToolRun cat = Vaskpack({"grf", "cat", archive, "data\\b.dat"});
  EXPECT_EQ(cat.exit_code, 0);
  EXPECT_EQ(cat.out, binary);

  const ToolRun deleted = Vaskpack({"grf", "delete", archive, "data\\b.dat"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(Vaskpack({"grf", "list", archive}).out.find("b.dat"), std::string::npos);

  const ToolRun verified = Vaskpack({"grf", "verify", archive});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out, "1 files verified\n");
  EXPECT_EQ(verified.err, "");
}

// A failed operation exits with 1, prints one line that names the path at fault, and leaves the
// archive byte for byte as it was.
TEST_F(VaskpackGrfTest, FailuresAreOneLineAndChangeNothing) {
  const std::string archive = MakeArchive("data.grf", {{"a.txt", "aaa"}});
  const std::string before = dir_.Read("data.grf");

  ExpectOneLineError(Vaskpack({"grf", "new", archive}), 1,
                     "vaskpack: " + archive + ": already exists");
  ExpectOneLineError(Vaskpack({"grf", "cat", archive, "b.txt"}), 1,
                     "vaskpack: " + archive + ": b.txt: not found");
  // a.txt exists and b.txt does not. The comparison with `before` further down then shows that
  // a.txt was not removed either: a delete with one unknown name deletes nothing.
  ExpectOneLineError(Vaskpack({"grf", "delete", archive, "a.txt", "b.txt"}), 1,
                     "vaskpack: " + archive + ": b.txt: not found");
  // Here the message names the input that could not be read, not the archive it was meant for.
  ExpectOneLineError(Vaskpack({"grf", "add", archive, "b.txt=" + dir_ / "missing.txt"}), 1,
                     "vaskpack: " + dir_ / "missing.txt" + ": not found");
  EXPECT_EQ(dir_.Read("data.grf"), before);

  dir_.Write("plain.txt", "no archive here");
  ExpectOneLineError(Vaskpack({"grf", "list", dir_ / "plain.txt"}), 1,
                     "vaskpack: " + dir_ / "plain.txt" + ": not a GRF archive");
  // Reading never creates an archive.
  EXPECT_EQ(Vaskpack({"grf", "list", dir_ / "missing.grf"}).exit_code, 1);
  EXPECT_FALSE(FileExists(dir_ / "missing.grf"));
  // The parent folder does not exist, and `new` has to fail over that instead of reporting
  // success.
  EXPECT_EQ(Vaskpack({"grf", "new", dir_ / "no/folder/x.grf"}).exit_code, 1);
}

#if defined(__linux__)
TEST_F(VaskpackGrfTest, AFullDiskIsOneLineWithTheArchiveAndTheReason) {
  const std::string archive = MakeArchive("data.grf", {{"a.txt", "aaa"}});
  // Random bytes do not deflate to anything smaller, so the entry really needs about 256 KiB in
  // the archive. With a repeated byte it could fit under the limit below and the write would
  // succeed. The fixed seed keeps the bytes the same from run to run.
  std::string noise(256 * 1024, '\0');
  std::mt19937 random(4);
  for (char& c : noise) c = static_cast<char>(random());
  dir_.Write("in/big.bin", noise);
  const auto size = static_cast<rlim_t>(dir_.Read("data.grf").size());
  // Leaves 1 KiB beyond the present size, far less than the new entry takes, so the add runs out
  // of room while writing. The limit is set after the inputs are prepared, as big.bin itself is
  // larger than it.
  test::DiskFullAt disk(size + 1024);
  ExpectOneLineError(Vaskpack({"grf", "add", archive, "big.bin=" + dir_ / "in/big.bin"}), 1,
                     "vaskpack: " + archive + ": write error: File too large");
}
#endif

TEST_F(VaskpackGrfTest, VerifyReportsEveryDamagedEntry) {
  const std::string archive = MakeArchive("data.grf", {{"good.txt", "fine"},
                                                       {"bad1.txt", std::string(500, 'x')},
                                                       {"bad2.txt", std::string(700, 'y')}});
  std::string bytes = dir_.Read("data.grf");
  {
    // The library is used here just to look up where the entries lie. Offset counts from the start
    // of the archive, header included, so it can index `bytes` directly.
    TStorageGRF grf;
    ASSERT_TRUE(grf.OpenStream(std::make_unique<MemoryStream>(bytes), "memory"));
    for (const char* name : {"bad1.txt", "bad2.txt"}) {
      const TGRFEntry* entry = TStorageGRF::Entry(grf.Files.GetObject(name));
      // The first two bytes are the zlib header, so +2 is the first deflate byte, whose lowest
      // three bits are the final-block flag and the block type. 0x55 flips the lowest and the
      // third of them: a block of type 1 (fixed codes) becomes type 3, which deflate reserves, and
      // inflating stops there.
      bytes[entry->Offset + 2] ^= 0x55;  // inside the deflate data
    }
  }
  dir_.Write("data.grf", bytes);
  const ToolRun run = Vaskpack({"grf", "verify", archive});
  EXPECT_EQ(run.exit_code, 1);
  // With any damaged entry the usual count of verified files is left out, so a script cannot take
  // the output for success.
  EXPECT_EQ(run.out, "");
  // Two lines are expected, which shows that verify goes on after the first damaged entry.
  // good.txt is not mentioned.
  EXPECT_EQ(
      test::Lines(run.err),
      (std::vector<std::string>{
          "vaskpack: " + archive +
              ": bad1.txt: does not inflate (damaged, or compressed otherwise than with zlib)",
          "vaskpack: " + archive +
              ": bad2.txt: does not inflate (damaged, or compressed otherwise than with "
              "zlib)"}));
}

// A malformed command line exits with 2, which tells it apart from an operation that failed, with
// 1. The rows cover a missing or unknown subcommand, too few or too many arguments, and NAME=PATH
// without the equals sign or with an empty name.
TEST_F(VaskpackGrfTest, UsageErrors) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"grf"},
                                             {"grf", "frob"},
                                             {"grf", "list"},
                                             {"grf", "cat", "a.grf"},
                                             {"grf", "add", "a.grf"},
                                             {"grf", "add", "a.grf", "no-equals-sign"},
                                             {"grf", "add", "a.grf", "=path"},
                                             {"grf", "delete", "a.grf"},
                                             {"grf", "verify", "a", "b"},
                                             {"grf", "repack"},
                                             {"grf", "repack", "a.grf", "b.grf"}}) {
    const ToolRun run = Vaskpack(words);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(words);
    // rfind with position 0 can match at the very start alone, which makes it a prefix test: it
    // yields 0 on a match and npos otherwise.
    EXPECT_EQ(run.err.rfind("usage: vaskpack grf", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  EXPECT_FALSE(FileExists(dir_ / "a.grf"));
}

TEST_F(VaskpackGrfTest, ListsArchivesOfOtherToolsWithoutWriting) {
  const std::string fixture = std::string(VASK_REAL_FIXTURES_DIR) + "/grflib-102-small.gpf";
  // GTEST_SKIP returns from the test, so a checkout without the sample archives reports it as
  // skipped and not as failed.
  if (!FileExists(fixture)) GTEST_SKIP() << "no real archives";
  const ToolRun run = Vaskpack({"grf", "list", fixture});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Four records are listed, but verify counts two. The folder records carry 0x02 without the file
  // bit 0x01, and there is no data behind them to check, while the two .lub entries have both
  // bits.
  EXPECT_EQ(run.out,
            "data\\lua files\t1372\t1097\t0x02\n"
            "data\\lua files\\datainfo\t1372\t1097\t0x02\n"
            "data\\lua files\\datainfo\\accessoryid.lub\t43611\t12054\t0x03\n"
            "data\\lua files\\datainfo\\accname.lub\t61867\t16659\t0x03\n");
  EXPECT_EQ(Vaskpack({"grf", "verify", fixture}).out, "2 files verified\n");
}

// --- repack ---------------------------------------------------------------

uint32_t Le32At(const std::string& bytes, size_t offset) {
  // Starts from the highest byte and shifts the lower ones in, so the bytes 78 56 34 12 give
  // 0x12345678 whatever the byte order of the host. The caller must make sure that four bytes
  // exist at `offset`, because operator[] does not check.
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to uint8_t matters where char is signed: a byte 0xFF would otherwise widen to -1
    // and set the bits above it too.
    value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  }
  return value;
}

// Counterpart of Le32At. It overwrites four bytes in place and does not grow the string, so room
// has to be made before a value is set at the end.
void SetLe32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
}

// What a reader sees of every live entry: its record and its stored bytes,
// read back deciphered but not inflated.
struct Seen {
  uint8_t flags = 0;
  uint32_t real = 0;
  uint32_t compressed = 0;
  // Stays empty for a folder record, which has no data to read.
  std::string stored;
  // Compares the four members. An entry's offset is deliberately not among them, because a repack
  // moves the data and a moved entry must still count as the same.
  bool operator==(const Seen&) const = default;
};

// Snapshot of an archive keyed by entry name, so two of them compare equal whatever order the
// table is in. If the archive cannot be opened, the test is already marked as failed and an empty
// map comes back.
std::map<std::string, Seen> SeenIn(const std::string& path) {
  std::map<std::string, Seen> seen;
  TStorageGRF grf;
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file) << file.message();
  if (!file) return seen;
  EXPECT_TRUE(grf.OpenStream(std::move(file).value(), path)) << path;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *TStorageGRF::Entry(walk.Current());
    Seen& one = seen[std::string(walk.Current()->Name())];
    one = {entry.Flags, entry.RealSize, entry.CompressedSize, {}};
    MemoryStream raw;
    // Extraction is asked for just where the file flag is set; for other records `raw` stays empty
    // and the record alone is compared.
    if (entry.Flags & kGRFFlagFile) {
      EXPECT_TRUE(grf.ExtractToStreamRaw(walk.Current(), raw)) << walk.Current()->Name();
    }
    one.stored = raw.data();
  }
  return seen;
}

// The names in `folder` but the files that keep what the tool printed.
std::vector<std::string> FolderListing(const std::string& folder) {
  std::vector<std::string> names;
  auto listed = ListDirectory(folder);
  EXPECT_TRUE(listed) << listed.message();
  if (listed) {
    for (const DirEntry& entry : *listed) {
      if (entry.name.rfind(".tool-", 0) != 0) names.push_back(entry.name);
    }
  }
  // A directory is read in no particular order, so the names are sorted to make two listings
  // comparable with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// The generator is taken by reference and moves on with each call. Successive calls therefore give
// different bytes, yet the whole sequence repeats from run to run as long as the seed and the
// order of calls stay the same.
std::string Noise(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class VaskpackGrfRepackTest : public VaskpackGrfTest {
 protected:
  // data.grf after a first patch of 300 entries and eight merges that each
  // replace 60 of them with data of another size, delete 5 and add 10: the
  // room of replaced and deleted data and of old tables lies between what
  // the table refers to.
  std::string MergedArchive() {
    std::string path = dir_ / "data.grf";
    // The sequence of mt19937 is fixed by the standard, and `%` is used in place of a library
    // distribution, whose results may differ between implementations. The same archive layout thus
    // comes out on all platforms.
    std::mt19937 random(7);
    TStorageGRF grf;
    EXPECT_TRUE(grf.Open(path));
    for (int i = 0; i < 300; ++i) {
      MemoryStream data(Noise(random, 200 + random() % 3000));
      EXPECT_TRUE(grf.Add("data\\" + std::to_string(i) + ".bin", data));
    }
    EXPECT_TRUE(grf.Save());
    for (int merge = 0; merge < 8; ++merge) {
      for (int i = 0; i < 60; ++i) {
        MemoryStream data(Noise(random, 100 + random() % 4000));
        // The window of 60 names moves on by 37 per round, so neighbouring rounds overlap: round 0
        // replaces 0 to 59 and round 1 replaces 37 to 96, which makes 37 to 59 obsolete twice.
        // Round 7 starts at 259 and wraps past 299 to 0 to 18.
        EXPECT_TRUE(grf.Add("data\\" + std::to_string((merge * 37 + i) % 300) + ".bin", data));
      }
      for (int i = 0; i < 5; ++i) {
        // No result is checked, since the random number may name an entry that was deleted before
        // and has not been added again.
        grf.Delete(std::string_view("data\\" + std::to_string(random() % 300) + ".bin"));
      }
      for (int i = 0; i < 10; ++i) {
        MemoryStream data(Noise(random, 500));
        EXPECT_TRUE(grf.Add("new\\" + std::to_string(merge) + "-" + std::to_string(i), data));
      }
      EXPECT_TRUE(grf.Save());
    }
    return path;
  }
};

TEST_F(VaskpackGrfRepackTest, AnArchiveWithRoomNothingRefersToRepacksSmallerWithTheSameEntries) {
  const std::string archive = MergedArchive();
  // Taken before the tool runs, because the repack replaces data.grf under the same name.
  const std::map<std::string, Seen> before = SeenIn(archive);
  const size_t size_before = dir_.Read("data.grf").size();

  const ToolRun run = Vaskpack({"grf", "repack", archive});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string bytes = dir_.Read("data.grf");
  EXPECT_LT(bytes.size(), size_before);
  EXPECT_EQ(test::Lines(run.out),
            std::vector<std::string>{archive + ": " + std::to_string(size_before) +
                                     " bytes before, " + std::to_string(bytes.size()) + " after, " +
                                     std::to_string(size_before - bytes.size()) + " reclaimed"});
  EXPECT_EQ(SeenIn(archive), before);
  EXPECT_EQ(Vaskpack({"grf", "verify", archive}).exit_code, 0);
  // The file that the repack writes beside the archive must be gone after success too.
  EXPECT_EQ(FolderListing(dir_.path()), std::vector<std::string>{"data.grf"});

  // Nothing but the header, each entry's room, one after another, and the
  // table block at the end.
  TStorageGRF grf;
  ASSERT_TRUE(grf.OpenStream(std::make_unique<MemoryStream>(bytes), "memory"));
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *TStorageGRF::Entry(walk.Current());
    // The range covers AlignedSize, the room set aside for the entry. With CompressedSize, padding
    // after the data would look like a gap in the check below.
    extents.emplace_back(entry.Offset, entry.Offset + entry.AlignedSize);
  }
  std::sort(extents.begin(), extents.end());
  uint64_t end = kGRFHeaderSize;
  for (const auto& [start, stop] : extents) {
    // After sorting, each start must equal the previous end, which rules out gaps and overlaps
    // alike. With rooms of 24 and 40 bytes, the first starts right after the header, the second 24
    // bytes later, and the table has to follow 64 bytes after the header.
    ASSERT_EQ(start, end);
    end = stop;
  }
  EXPECT_EQ(grf.RealTableOffset, end);
  // The 8 bytes are the two 32-bit sizes, packed and unpacked, that stand before the compressed
  // table.
  EXPECT_EQ(bytes.size(), end + 8 + grf.CompressedTableSize);

  // A second repack has nothing left to take.
  const ToolRun again = Vaskpack({"grf", "repack", archive});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(test::Lines(again.out)[0].substr(archive.size()),
            ": " + std::to_string(bytes.size()) + " bytes before, " + std::to_string(bytes.size()) +
                " after, 0 reclaimed");
  // A plain bool keeps a mismatch from printing two whole archives of random bytes, as EXPECT_EQ
  // would.
  EXPECT_TRUE(dir_.Read("data.grf") == bytes);
}

// One row of the failure table. `damage` works on a copy in memory, which is then written out, and
// `meanwhile` runs after that, so it finds the row's archive on disk. Either may be null, and the
// step is then skipped.
struct RepackFailure {
  std::string name;
  std::string error;  // after "vaskpack: " and the archive's path
  // Changes the merged archive's bytes before they are written (or nothing).
  std::function<void(std::string& bytes)> damage;
  // Then does something to the archive on disk; a file it opens stays open
  // in `hold` while the repack runs.
  std::function<void(std::unique_ptr<FileStream>& hold)> meanwhile;
};

TEST_F(VaskpackGrfRepackTest, AFailedRepackLeavesTheArchiveAndTheFolderAsTheyWere) {
  const std::string archive = MergedArchive();
  const std::string merged = dir_.Read("data.grf");
  const std::vector<RepackFailure> failures = {
      {"Missing", ": no such file", nullptr, [&](auto&) { DeleteFile(archive); }},
      {"NotAnArchive", ": not a GRF archive", [](std::string& bytes) { bytes = "no archive here"; },
       nullptr},
      {"TableLargerThanTheFile", ": damaged data",
       [](std::string& bytes) { SetLe32(bytes, Le32At(bytes, 30) + kGRFHeaderSize, 0x7FFFFFFF); },
       nullptr},
      // The new file is already begun when the entry whose data the file
      // lacks comes up.
      {"EntryDataPastTheEnd", ": damaged data",
       [](std::string& bytes) {
         // To alter a record the table has to be unpacked, changed and packed again. Its block
         // holds the packed size at +0, the unpacked size at +4 and the zlib data from +8.
         const size_t table = Le32At(bytes, 30) + kGRFHeaderSize;
         std::string plain(Le32At(bytes, table + 4), '\0');
         uLongf length = plain.size();
         // A fatal assertion in a lambda leaves the lambda and not the test; the rest of the row
         // still runs and fails on its own checks.
         ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                              reinterpret_cast<const Bytef*>(bytes.data() + table + 8),
                              Le32At(bytes, table)),
                   Z_OK);
         // The compressed size of the first record, after its name.
         SetLe32(plain, plain.find('\0') + 1, 1u << 30);
         const std::string packed = test::Compress(plain);
         // The new table goes at the end, and the header names it.
         SetLe32(bytes, 30, static_cast<uint32_t>(bytes.size() - kGRFHeaderSize));
         const size_t block = bytes.size();
         bytes.resize(block + 8);
         SetLe32(bytes, block, static_cast<uint32_t>(packed.size()));
         SetLe32(bytes, block + 4, static_cast<uint32_t>(plain.size()));
         bytes += packed;
       },
       nullptr},
      {"HeldByAnotherProgram", ": in use by another program", nullptr,
       [&](std::unique_ptr<FileStream>& hold) {
         // Sharing for reading alone lets others read the archive but not write or replace it,
         // which is the situation the repack has to report.
         auto held = FileStream::Open(archive, FileAccess::kRead, FileShare::kRead,
                                      FileCreate::kOpenExisting);
         ASSERT_TRUE(held) << held.message();
         // Handing the stream to the caller keeps it open past the end of the lambda; otherwise it
         // would close before the repack starts.
         hold = std::move(held).value();
       }},
  };
  for (const RepackFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    std::string bytes = merged;
    if (failure.damage) failure.damage(bytes);
    dir_.Write("data.grf", bytes);
    std::unique_ptr<FileStream> hold;
    if (failure.meanwhile) failure.meanwhile(hold);
    // The state to preserve is recorded after the row's preparations, so that for the row
    // "Missing" the archive is expected to be absent afterwards as well.
    const bool existed = FileExists(archive);
    const std::vector<std::string> listing = FolderListing(dir_.path());
    ExpectOneLineError(Vaskpack({"grf", "repack", archive}), 1,
                       "vaskpack: " + archive + failure.error);
    // The hold is released first, since the archive is read and rewritten below.
    hold.reset();
    EXPECT_EQ(FileExists(archive), existed);
    if (existed) {
      EXPECT_TRUE(dir_.Read("data.grf") == bytes);
    }
    EXPECT_EQ(FolderListing(dir_.path()), listing);
    dir_.Write("data.grf", merged);
  }
}

TEST_F(VaskpackGrfRepackTest, ANewFileThatCannotBeMadeOrWrittenLeavesTheArchive) {
  const std::string archive = MergedArchive();
  const std::string bytes = dir_.Read("data.grf");
  {
    SCOPED_TRACE("a folder where the new file goes");
    // The repack writes its new file under the archive's name plus this suffix. A folder of that
    // name makes creating it fail.
    const std::string in_the_way = archive + ".vaskrepack";
    ASSERT_TRUE(CreateDirectories(in_the_way));
    const ToolRun run = Vaskpack({"grf", "repack", archive});
    // The reason comes from the operating system and its wording varies, so just the start of the
    // line is fixed here.
    test::ExpectOneLineErrorFromSystem(run, 1, "vaskpack: ");
    EXPECT_NE(run.err.find(".vaskrepack"), std::string::npos) << run.err;
    EXPECT_TRUE(dir_.Read("data.grf") == bytes);
    EXPECT_EQ(FolderListing(dir_.path()),
              (std::vector<std::string>{"data.grf", "data.grf.vaskrepack"}));
    // Cleaning up after a failure must not remove something that the repack did not make.
    EXPECT_TRUE(DirectoryExists(in_the_way));
  }
#if defined(__linux__)
  {
    SCOPED_TRACE("a disk that fills half way through the new file");
    // The folder from the block above has to go, or the repack would fail on it again before
    // writing a byte.
    std::filesystem::remove(std::filesystem::path(archive + ".vaskrepack"));
    test::DiskFullAt disk(bytes.size() / 2);
    ExpectOneLineError(Vaskpack({"grf", "repack", archive}), 1,
                       "vaskpack: " + archive + ".vaskrepack: write error: File too large");
  }
  EXPECT_TRUE(dir_.Read("data.grf") == bytes);
  EXPECT_EQ(FolderListing(dir_.path()), std::vector<std::string>{"data.grf"});
#endif
}

TEST_F(VaskpackGrfRepackTest, ArchivesOfOtherToolsKeepTheirVersionCipherAndFolderRecords) {
  for (const char* fixture : {"herling-test102.grf", "herling-test103.grf", "grflib-102-small.gpf",
                              "herling-test200.grf", "korangar.grf"}) {
    SCOPED_TRACE(fixture);
    auto source = FileStream::OpenRead(std::string(VASK_REAL_FIXTURES_DIR) + "/" + fixture);
    // Skipping leaves the whole test and not this round alone, so one missing sample also skips
    // those after it.
    if (!source) GTEST_SKIP() << "no real archives";
    std::string original;
    ASSERT_TRUE((*source)->ReadRest(original));
    dir_.Write("other.grf", original);
    const std::string archive = dir_ / "other.grf";
    // A deletion leaves its data behind.
    const std::vector<std::string> listed = test::Lines(Vaskpack({"grf", "list", archive}).out);
    const auto file = std::find_if(listed.begin(), listed.end(), [](const std::string& line) {
      // The flags are the last column, printed in hex, and stoul with base 16 accepts the 0x
      // prefix. A folder line ending in 0x02 is passed over and one ending in 0x03 is taken,
      // because deleting a folder record would leave no data to reclaim.
      return (std::stoul(line.substr(line.rfind('\t') + 1), nullptr, 16) & kGRFFlagFile) != 0;
    });
    ASSERT_NE(file, listed.end());
    ASSERT_EQ(Vaskpack({"grf", "delete", archive, file->substr(0, file->find('\t'))}).exit_code, 0);
    const std::string deleted = dir_.Read("other.grf");
    // The snapshot follows the deletion: the repack must keep what is there when it starts, not
    // the deleted entry.
    const std::map<std::string, Seen> before = SeenIn(archive);
    const std::string listing = Vaskpack({"grf", "list", archive}).out;

    const ToolRun run = Vaskpack({"grf", "repack", archive});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string repacked = dir_.Read("other.grf");
    EXPECT_LT(repacked.size(), deleted.size());
    // The comparison stops at byte 30, where the table's position is stored, since that changes
    // when the table moves.
    EXPECT_EQ(repacked.substr(0, 30), original.substr(0, 30)) << "signature and watermark";
    EXPECT_EQ(Le32At(repacked, 42), Le32At(original, 42)) << "version";
    EXPECT_EQ(SeenIn(archive), before);
    EXPECT_EQ(Vaskpack({"grf", "list", archive}).out, listing);
    EXPECT_EQ(Vaskpack({"grf", "verify", archive}).exit_code, 0);
  }
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
