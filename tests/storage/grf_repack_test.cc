// How much of an archive nothing refers to, and repacking one where it
// lies: real archives written by the library, measured and repacked on disk,
// and read back.
#include "storage/grf_repack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "support/case_name.h"
#include "support/disk_full.h"
#include "support/grf_contents.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

std::string Noise(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Names and stored bytes, added raw in one session: equal bytes share one
// place.
using Entries = std::vector<std::pair<std::string, std::string>>;

void Write(const std::string& path, const Entries& entries) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.CreateNew(path, 0x200));
  for (const auto& [name, bytes] : entries) {
    MemoryStream data(bytes);
    ASSERT_TRUE(grf.AddRaw(name, data, static_cast<uint32_t>(bytes.size())));
  }
  ASSERT_TRUE(grf.Save());
}

bool OpenReadOnly(TStorageGRF& grf, const std::string& path) {
  auto file = FileStream::OpenRead(path);
  return file && grf.OpenStream(std::move(file).value(), path);
}

// The archive at `path` as a fresh compact copy of it has it.
std::string CompactCopyOf(const std::string& path) {
  TStorageGRF grf;
  EXPECT_TRUE(OpenReadOnly(grf, path)) << path;
  TStorageFileStream out(std::make_unique<MemoryStream>());
  EXPECT_TRUE(grf.WriteCompactCopy(out)) << StorageErrorName(grf.LastError());
  std::string bytes;
  EXPECT_TRUE(out.SeekTo(0) && out.ReadRest(bytes));
  return bytes;
}

// Entries written, then copied compactly over the archive: every byte is
// referred to.
void WriteCompact(const test::TempDir& dir, const std::string& name, const Entries& entries) {
  Write(dir / "loose.grf", entries);
  dir.Write(name, CompactCopyOf(dir / "loose.grf"));
  DeleteFile(dir / "loose.grf");
}

struct Facts {
  uint64_t file_size = 0;
  uint64_t table_block = 0;  // the sizes before the compressed table, and it
  bool table_at_end = false;
  std::vector<std::pair<std::string, TGRFEntry>> entries;
  uint64_t Aligned(const std::string& name) const {
    for (const auto& [entry_name, entry] : entries) {
      if (entry_name == name) return entry.AlignedSize;
    }
    ADD_FAILURE() << name << " is not in the archive";
    return 0;
  }
};

Facts FactsOf(const std::string& path) {
  Facts facts;
  TStorageGRF grf;
  EXPECT_TRUE(OpenReadOnly(grf, path)) << path;
  auto bytes = ReadWholeFile(path);
  facts.file_size = bytes ? bytes->size() : 0;
  facts.table_block = 8 + uint64_t{grf.CompressedTableSize};
  facts.table_at_end = grf.RealTableOffset + facts.table_block == facts.file_size;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    facts.entries.emplace_back(std::string(walk.Current()->Name()),
                               *TStorageGRF::Entry(walk.Current()));
  }
  return facts;
}

void Change(const std::string& path, const std::function<void(TStorageGRF&)>& change) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(path));
  change(grf);
  ASSERT_TRUE(grf.Save()) << StorageErrorName(grf.LastError());
}

// --- unreferenced room ------------------------------------------------------

struct RoomCase {
  std::string name;
  // Writes the archive `dir`/data.grf; returns how many of its bytes nothing
  // refers to, as the case works it out.
  std::function<uint64_t(const test::TempDir& dir)> make;
  friend void PrintTo(const RoomCase& row, std::ostream* os) { *os << row.name; }
};

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  return Noise(random, size);
}

const Entries kFive = {{"a", Bytes(300, 1)},
                       {"b", Bytes(1201, 2)},
                       {"c", Bytes(45, 3)},
                       {"d", Bytes(4000, 4)},
                       {"e", Bytes(17, 5)}};

// Six names, two contents, three names each.
const Entries kShared = {{"one\\a", Bytes(900, 6)}, {"one\\b", Bytes(900, 6)},
                         {"one\\c", Bytes(900, 6)}, {"two\\a", Bytes(333, 7)},
                         {"two\\b", Bytes(333, 7)}, {"two\\c", Bytes(333, 7)}};

// Letters that do not compress.
const std::string kLongName = [] {
  std::mt19937 random(12);
  std::string name(200, 'a');
  for (char& c : name) c = static_cast<char>('a' + random() % 26);
  return name;
}();

const std::vector<RoomCase> kRoomCases = {
    {"ACompactArchiveHasNone",
     [](const test::TempDir& dir) {
       WriteCompact(dir, "data.grf", kFive);
       return uint64_t{0};
     }},
    // Counted once per extent, not once per name.
    {"SharedDataCountsOnce",
     [](const test::TempDir& dir) {
       WriteCompact(dir, "data.grf", kShared);
       return uint64_t{0};
     }},
    {"ADeletedNameOfSharedDataFreesOnlyTheOldTable",
     [](const test::TempDir& dir) {
       WriteCompact(dir, "data.grf", kShared);
       const uint64_t old_table = FactsOf(dir / "data.grf").table_block;
       Change(dir / "data.grf", [](TStorageGRF& grf) { grf.Delete(std::string_view("one\\b")); });
       return old_table;
     }},
    {"DeletedEntriesLeaveTheirRoomAndTheOldTable",
     [](const test::TempDir& dir) {
       WriteCompact(dir, "data.grf", kFive);
       const Facts before = FactsOf(dir / "data.grf");
       Change(dir / "data.grf", [](TStorageGRF& grf) {
         grf.Delete(std::string_view("b"));
         grf.Delete(std::string_view("d"));
       });
       return before.Aligned("b") + before.Aligned("d") + before.table_block;
     }},
    {"BytesPastTheTable",
     [](const test::TempDir& dir) {
       WriteCompact(dir, "data.grf", kFive);
       dir.Write("data.grf", dir.Read("data.grf") + std::string(1000, 'x'));
       return uint64_t{1000};
     }},
    // A large entry deleted, then a smaller one written into its room with
    // a name long enough that the new table fits nowhere before it but
    // after it: data follows the table.
    {"TheTableBeforeData",
     [](const test::TempDir& dir) {
       WriteCompact(
           dir, "data.grf",
           {{"first", Bytes(100, 8)}, {"large", Bytes(20000, 9)}, {"last", Bytes(64, 10)}});
       Change(dir / "data.grf", [](TStorageGRF& grf) { grf.Delete(std::string_view("large")); });
       Change(dir / "data.grf", [](TStorageGRF& grf) {
         MemoryStream data(Bytes(5000, 11));
         EXPECT_TRUE(grf.AddRaw(kLongName, data, 5000));
       });
       const Facts facts = FactsOf(dir / "data.grf");
       EXPECT_FALSE(facts.table_at_end) << "the case needs the table before the end";
       return facts.file_size - (kGRFHeaderSize + facts.Aligned("first") + facts.Aligned("last") +
                                 facts.Aligned(kLongName) + facts.table_block);
     }},
};

class GrfUnreferencedRoomTest : public testing::TestWithParam<RoomCase> {};

TEST_P(GrfUnreferencedRoomTest, CountsEveryByteNothingRefersTo) {
  test::TempDir dir;
  const uint64_t expected = GetParam().make(dir);
  const Result<TArchiveRoom> room = MeasureArchiveRoom(dir / "data.grf");
  ASSERT_TRUE(room) << room.message();
  EXPECT_EQ(room->Unreferenced, expected);
  EXPECT_EQ(room->FileSize, dir.Read("data.grf").size());
  // Never more than a repack takes away, give or take the size of the
  // table it writes anew.
  EXPECT_LE(CompactCopyOf(dir / "data.grf").size() + room->Unreferenced,
            room->FileSize + FactsOf(dir / "data.grf").table_block);
}

INSTANTIATE_TEST_SUITE_P(Archives, GrfUnreferencedRoomTest, testing::ValuesIn(kRoomCases),
                         test::CaseName());

TEST(GrfUnreferencedRoomLimitTest, IsPastTheLimitOnlyAboveItsShare) {
  const TArchiveRoom half{1000, 500};
  EXPECT_FALSE(half.Exceeds(50));
  EXPECT_TRUE(half.Exceeds(49));
  EXPECT_FALSE((TArchiveRoom{1000, 1000}.Exceeds(100)));
  EXPECT_FALSE((TArchiveRoom{1000, 0}.Exceeds(20)));
}

TEST(GrfUnreferencedRoomLimitTest, AnArchiveThatCannotBeReadIsNotMeasured) {
  test::TempDir dir;
  dir.Write("data.grf", "no archive here");
  const Result<TArchiveRoom> room = MeasureArchiveRoom(dir / "data.grf");
  ASSERT_FALSE(room);
  EXPECT_EQ(room.message(), dir / "data.grf" + ": not a GRF archive");
  EXPECT_FALSE(MeasureArchiveRoom(dir / "missing.grf"));
}

// --- repacking --------------------------------------------------------------

class GrfRepackTest : public testing::Test {
 protected:
  // data.grf after a first patch of 80 entries and three merges that each
  // replace 25 of them with data of another size and delete 3.
  void SetUp() override {
    std::mt19937 random(11);
    TStorageGRF grf;
    ASSERT_TRUE(grf.CreateNew(path_, 0x200));
    for (int i = 0; i < 80; ++i) {
      MemoryStream data(Noise(random, 200 + random() % 30000));
      ASSERT_TRUE(grf.Add("data\\" + std::to_string(i) + ".bin", data));
    }
    ASSERT_TRUE(grf.Save());
    for (int merge = 0; merge < 3; ++merge) {
      for (int i = 0; i < 25; ++i) {
        MemoryStream data(Noise(random, 100 + random() % 40000));
        ASSERT_TRUE(grf.Add("data\\" + std::to_string((merge * 31 + i) % 80) + ".bin", data));
      }
      for (int i = 0; i < 3; ++i) {
        grf.Delete(std::string_view("data\\" + std::to_string(random() % 80) + ".bin"));
      }
      ASSERT_TRUE(grf.Save());
    }
    grf.Close();
    merged_ = dir_.Read("data.grf");
  }

  test::TempDir dir_;
  const std::string path_ = dir_ / "data.grf";
  std::string merged_;
};

TEST_F(GrfRepackTest, PutsTheCompactCopyInTheArchivesPlaceCountingItsBytes) {
  const std::string expected = CompactCopyOf(path_);
  ASSERT_LT(expected.size(), merged_.size());
  const test::GrfStored entries = test::ReadGrfStored(path_);
  std::vector<std::pair<uint64_t, uint64_t>> steps;
  const TRepackResult repacked = RepackArchive(
      path_, 0, [&steps](uint64_t written, uint64_t total) { steps.emplace_back(written, total); });
  ASSERT_TRUE(repacked.Ok) << repacked.Error;
  EXPECT_TRUE(dir_.Read("data.grf") == expected);
  EXPECT_EQ(test::ReadGrfStored(path_), entries);
  EXPECT_EQ(repacked.SizeBefore, static_cast<int64_t>(merged_.size()));
  EXPECT_EQ(repacked.SizeAfter, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(test::Listing(dir_.path()), std::vector<std::string>{"data.grf"});

  // Every step counts on from the last, towards the one total, and ends there.
  ASSERT_FALSE(steps.empty());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].second, expected.size());
    if (i > 0) {
      EXPECT_GT(steps[i].first, steps[i - 1].first);
    }
  }
  EXPECT_EQ(steps.back().first, expected.size());
}

struct Unfinished {
  std::string name;
  // Whether to stop, given the last step heard of (0 of 0 before the first).
  std::function<bool(uint64_t written, uint64_t total)> stop;
  bool stopped;
  std::string error;  // what the message holds
  // Limits how large a file this process may write while it runs.
  std::optional<uint64_t> disk_full_at;
  friend void PrintTo(const Unfinished& row, std::ostream* os) { *os << row.name; }
};

class GrfRepackUnfinishedTest : public GrfRepackTest,
                                public testing::WithParamInterface<Unfinished> {};

TEST_P(GrfRepackUnfinishedTest, LeavesTheArchiveAsItWasAndNoNewFile) {
  const Unfinished& row = GetParam();
  uint64_t written = 0;
  uint64_t total = 0;
  TRepackResult repacked;
  const auto repack = [&] {
    repacked = RepackArchive(
        path_, 0,
        [&](uint64_t done, uint64_t all) {
          written = done;
          total = all;
        },
        [&] { return row.stop(written, total); });
  };
  if (row.disk_full_at) {
#if defined(__linux__)
    test::DiskFullAt disk(*row.disk_full_at);
    repack();
#else
    GTEST_SKIP() << "no full disk to be had here";
#endif
  } else {
    repack();
  }
  EXPECT_FALSE(repacked.Ok);
  EXPECT_EQ(repacked.Stopped, row.stopped);
  EXPECT_NE(repacked.Error.find(row.error), std::string::npos) << repacked.Error;
  EXPECT_TRUE(dir_.Read("data.grf") == merged_);
  EXPECT_EQ(test::Listing(dir_.path()), std::vector<std::string>{"data.grf"});
}

INSTANTIATE_TEST_SUITE_P(
    Repacks, GrfRepackUnfinishedTest,
    testing::Values(
        Unfinished{"StoppedAtOnce", [](uint64_t, uint64_t) { return true; }, true,
                   "data.grf: the repack was stopped", std::nullopt},
        Unfinished{"StoppedHalfWay",
                   [](uint64_t written, uint64_t total) { return written * 2 >= total; }, true,
                   "data.grf: the repack was stopped", std::nullopt},
        // The copy is whole but has not taken the archive's place.
        Unfinished{"StoppedOnceTheCopyIsWhole",
                   [](uint64_t written, uint64_t total) { return total > 0 && written == total; },
                   true, "data.grf: the repack was stopped", std::nullopt},
        Unfinished{"OnADiskThatFills", [](uint64_t, uint64_t) { return false; }, false,
                   "data.grf.vaskrepack: write error: ", 100000}),
    test::CaseName());

TEST(GrfRepackLeftoversTest, RemovesOnlyNewFilesOfKilledRepacksBesideTheirArchives) {
  test::TempDir dir;
  for (const char* name : {"data.grf", "data.grf.vaskrepack", "orphan.grf.vaskrepack", "busy.grf",
                           "busy.grf.vaskrepack", "notes.txt"}) {
    dir.Write(name, "x");
  }
  ASSERT_TRUE(CreateDirectories(dir / "folder.grf.vaskrepack"));
  dir.Write("folder.grf", "x");
  // A repack under way in another program holds its new file.
  auto busy = FileStream::Create(dir / "busy.grf.vaskrepack");
  ASSERT_TRUE(busy) << busy.message();

  EXPECT_EQ(DiscardRepackLeftovers(dir.path()), 1u);
  EXPECT_EQ(
      test::Listing(dir.path()),
      (std::vector<std::string>{"busy.grf", "busy.grf.vaskrepack", "data.grf", "folder.grf",
                                "folder.grf.vaskrepack", "notes.txt", "orphan.grf.vaskrepack"}));
}

}  // namespace
}  // namespace vask
