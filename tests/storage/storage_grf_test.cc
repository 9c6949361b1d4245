// Writing GRF archives with TStorageGRF and reading them back: placement of
// data and tables, deletions and renames, extraction in every form, a model
// run against std::map, and saves cut short at every byte.
#include "storage/storage_grf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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
#include "support/case_name.h"
#include "support/disk_full.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

using test::Compress;

// Builds the value from its highest byte down, so the bytes 00 02 00 00 give 0x200. The caller
// must leave four bytes from `offset` on, as operator[] checks nothing.
uint32_t Le32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // Without the cast to uint8_t a byte of 0x80 or more could widen as a negative char and set
    // all the bits above it.
    value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  }
  return value;
}

// The live entries of an opened archive with their plain contents (or the
// error that extracting them gave).
std::map<std::string, std::string> Contents(TStorageGRF& grf) {
  std::map<std::string, std::string> contents;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    // An entry marked Deleted counts as gone, so the result can be compared with what the archive
    // is meant to hold.
    if (TStorageGRF::Entry(leaf)->Deleted) continue;
    std::string text;
    if (!grf.ExtractToString(leaf, text)) {
      // A failed extraction becomes text in the map instead of ending the walk, so it shows up as
      // a mismatch against the expected contents. The interrupted-save test looks for the leading
      // '<' to find such entries.
      text = "<" + std::string(StorageErrorName(grf.LastError())) + ">";
    }
    // The assignment below would silently overwrite an earlier entry of the same name, so a
    // duplicate has to be caught before it.
    EXPECT_EQ(contents.count(std::string(leaf->Name())), 0u) << "duplicate " << leaf->Name();
    contents[std::string(leaf->Name())] = text;
  }
  return contents;
}

// Opens the archive read-only, as a fresh reader would.
std::map<std::string, std::string> ReadBack(const std::string& path,
                                            TStorageError* error = nullptr) {
  TStorageGRF grf;
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file) << file.message();
  if (!file) return {};
  if (!grf.OpenStream(std::move(file).value(), path)) {
    // Filled in only when opening fails; on success the caller's variable is left as it was.
    if (error != nullptr) *error = grf.LastError();
    // ASSERT macros return without a value and so cannot be used in a function that returns a map.
    // The failure is recorded here and an empty map goes back to the caller.
    ADD_FAILURE() << path << " does not open: " << StorageErrorName(grf.LastError());
    return {};
  }
  // Right after opening nothing has been deleted, so the count of live entries and the count of
  // leaves must agree.
  EXPECT_EQ(grf.FileCount(), grf.Files.Count());
  return Contents(grf);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and no test sees an archive left by another.
class StorageGrfTest : public testing::Test {
 protected:
  std::string Path(const std::string& name = "a.grf") const { return dir_ / name; }
  test::TempDir dir_;
};

TEST_F(StorageGrfTest, OpeningAMissingPathCreatesAnEmptyArchive) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
    EXPECT_EQ(grf.Version, 0x200u);
    EXPECT_EQ(grf.FileCount(), 0u);
    EXPECT_TRUE(grf.TableAtEnd());
  }
  const std::string bytes = dir_.Read("a.grf");
  // 46 bytes of header, two 4-byte table sizes and the 8 bytes that zlib makes of empty input: 46
  // + 8 + 8 = 62.
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(bytes.substr(0, 15), "Master of Magic");
  EXPECT_EQ(bytes.substr(15, 15), std::string(15, '\0'));
  // The offset is counted from the end of the 46-byte header, so 0 means that the table starts at
  // byte 46.
  EXPECT_EQ(Le32At(bytes, 30), 0u);  // table offset
  EXPECT_EQ(Le32At(bytes, 34), 0u);  // seeds
  // The field holds the number of entries plus the seeds plus 7: 0 + 0 + 7 here, and 8 once there
  // is one entry.
  EXPECT_EQ(Le32At(bytes, 38), 7u);  // no entries
  EXPECT_EQ(Le32At(bytes, 42), 0x200u);
  EXPECT_EQ(Le32At(bytes, 46), 8u);  // compressed empty table
  // The table's plain size follows its compressed size; the compressed bytes start at 54.
  EXPECT_EQ(Le32At(bytes, 50), 0u);
  // The first byte of a zlib stream with the usual 32 KiB window.
  EXPECT_EQ(static_cast<uint8_t>(bytes[54]), 0x78);

  TStorageGRF reopened;
  ASSERT_TRUE(reopened.Open(Path()));
  EXPECT_EQ(reopened.FileCount(), 0u);
  EXPECT_FALSE(reopened.AllowCrypt);
  EXPECT_FALSE(reopened.TableAtEnd()) << "an archive opened without entries appends";
}

TEST_F(StorageGrfTest, CreatingInAMissingFolderFailsToOpen) {
  TStorageGRF grf;
  EXPECT_FALSE(grf.Open(dir_ / "no/such/folder/a.grf"));
  EXPECT_EQ(grf.LastError(), seOpenFailed);
  EXPECT_NE(grf.ErrorText().find(dir_ / "no/such/folder/a.grf"), std::string::npos)
      << grf.ErrorText();
  EXPECT_FALSE(grf.IsOpen());
  // The failed open must not have created the folder or the file on the way.
  EXPECT_FALSE(FileExists(dir_ / "no/such/folder/a.grf"));
}

#if defined(__linux__)
TEST_F(StorageGrfTest, AFullDiskFailsWritesWithTheReasonAndKeepsTheArchive) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
    MemoryStream a("a");
    ASSERT_TRUE(grf.Add("a.txt", a));
    ASSERT_TRUE(grf.Save());
  }
  // The limit set below is an absolute file size, so it has to start from what the first save left
  // on disk.
  const auto size = static_cast<rlim_t>(dir_.Read("a.grf").size());
  // Random bytes do not compress, so adding these 256 KiB is sure to run past the limit.
  std::string random(256 * 1024, '\0');
  std::mt19937 generator(3);
  for (char& c : random) c = static_cast<char>(generator());
  const std::string full = Path() + ": write error: File too large";

  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  {
    // Room for a thousand bytes of data, not for the table after them.
    test::DiskFullAt disk(size + 1000 + 4);
    MemoryStream thousand(random.substr(0, 1000));
    // AddRaw stores the bytes as given. A thousand is a multiple of 8 and needs no padding, so the
    // data just fits and 4 bytes are left for the table.
    EXPECT_NO_THROW(EXPECT_TRUE(grf.AddRaw("b.bin", thousand, 1000)));
    // Starts as true so that a Save that throws, and so assigns nothing, cannot pass the check for
    // false. `added` below works the same way.
    bool saved = true;
    EXPECT_NO_THROW(saved = grf.Save());
    EXPECT_FALSE(saved);
    EXPECT_EQ(grf.LastError(), seOpenFailed);
    EXPECT_EQ(grf.ErrorText(), full);

    MemoryStream big(random);
    bool added = true;
    // Here the entry's own data hits the limit, so Add itself must report the failure, with the
    // same code and text as Save.
    EXPECT_NO_THROW(added = grf.Add("big.bin", big));
    EXPECT_FALSE(added);
    EXPECT_EQ(grf.LastError(), seOpenFailed);
    EXPECT_EQ(grf.ErrorText(), full);
  }
  // An archive held open by one storage cannot be opened by another, so this one has to let go
  // first.
  grf.Close();
  // The header still names the table it named: the archive holds what it held.
  TStorageGRF reopened;
  ASSERT_TRUE(reopened.Open(Path()));
  EXPECT_EQ(reopened.FileCount(), 1u);
  std::string text;
  EXPECT_TRUE(reopened.ExtractToString("a.txt", text));
  EXPECT_EQ(text, "a");
  // A failure with nothing to add leaves no words behind from the last one.
  EXPECT_FALSE(reopened.ExtractToString("missing", text));
  EXPECT_EQ(reopened.ErrorText(), "");
}
#endif

// Even the empty table of a new archive is on disk and named by its header:
// the first entry goes after it, and its room is free after the save.
TEST_F(StorageGrfTest, FirstEntryOfANewArchiveGoesAfterItsEmptyTable) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream ten("0123456789");
  // The last argument is the plain size to record. It need not match the ten bytes handed over,
  // since they are not unpacked here.
  ASSERT_TRUE(grf.AddRaw("a.txt", ten, 99));
  // The empty table takes up 46 to 62, and the header still names it, so 62 is the first byte that
  // may be written.
  EXPECT_EQ(TStorageGRF::Entry(grf.Files.GetObject("a.txt"))->Offset, 62u);
  ASSERT_TRUE(grf.Save());
  // The ten bytes are padded to 16, so the table starts at 62 + 16 = 78, and the header stores 78
  // - 46 = 32.
  EXPECT_EQ(grf.TableOffset, 32u);
  EXPECT_EQ(grf.RealTableOffset, 78u);
  grf.Close();

  const std::string bytes = dir_.Read("a.grf");
  // Entry data is filled up with zeros to a multiple of 8.
  EXPECT_EQ(bytes.substr(62, 16), std::string("0123456789") + std::string(6, '\0'));
  EXPECT_EQ(Le32At(bytes, 30), 32u);
  EXPECT_EQ(Le32At(bytes, 38), 8u);
  // The table's two size fields and its compressed bytes come last, with nothing after them.
  EXPECT_EQ(bytes.size(), 78u + 8u + Le32At(bytes, 78));
}

TEST_F(StorageGrfTest, ReplacementsGoToFreeRoomAndTheReplacedRoomIsFreeAfterTheSave) {
  std::mt19937 random(1);
  // Noise keeps its size when compressed, so the plain lengths below can stand in for the room
  // that the stored data needs.
  const auto noise = [&random](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream first(noise(4000));
  ASSERT_TRUE(grf.Add("a.txt", first));
  // Add is given an lvalue here. Dereferencing the temporary pointer yields one, and the stream
  // lives until the end of the full expression.
  ASSERT_TRUE(grf.Add("b.txt", *std::make_unique<MemoryStream>("b")));
  ASSERT_TRUE(grf.Save());
  // A copy, not a pointer: the replacement below changes the entry, and the old place is needed
  // for comparison.
  const TGRFEntry before = *TStorageGRF::Entry(grf.Files.GetObject("a.txt"));
  const uint64_t table_start = grf.RealTableOffset;
  const uint64_t old_room_end = before.Offset + before.AlignedSize;

  const std::string smaller = noise(1000);
  MemoryStream replacement(smaller);
  ASSERT_TRUE(grf.Add("a.txt", replacement));
  const uint64_t moved = TStorageGRF::Entry(grf.Files.GetObject("a.txt"))->Offset;
  // Until the next save the table on disk still points at the first version, so the new data must
  // lie wholly behind or wholly in front of it. Noise does not shrink, so 1000 is a lower bound
  // for its stored size.
  EXPECT_TRUE(moved >= old_room_end || moved + 1000 <= before.Offset) << moved;
  // The same goes for the saved table, which covers its two size fields (8 bytes) and its
  // compressed bytes.
  EXPECT_TRUE(moved >= table_start + 8 + grf.CompressedTableSize || moved + 1000 <= table_start);
  ASSERT_TRUE(grf.Save());

  // The next merge may use the room the first version had.
  const std::string again = noise(1000);
  MemoryStream second(again);
  ASSERT_TRUE(grf.Add("a.txt", second));
  // The save above committed a table that no longer refers to the first version, which is what
  // makes that room free.
  const uint64_t reused = TStorageGRF::Entry(grf.Files.GetObject("a.txt"))->Offset;
  // Into the room the first version (and the empty table before it) had.
  EXPECT_LE(reused + 1000, old_room_end);
  ASSERT_TRUE(grf.Save());
  grf.Close();
  // Reading back also shows that reusing the room did not damage b.txt, which was left alone
  // throughout.
  EXPECT_EQ(ReadBack(Path()),
            (std::map<std::string, std::string>{{"a.txt", again}, {"b.txt", "b"}}));
}

TEST_F(StorageGrfTest, ReplacingTheSameEntriesAgainAndAgainDoesNotGrowTheArchiveWithoutBound) {
  std::mt19937 random(2);
  const auto noise = [&random](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  for (int round = 0; round < 40; ++round) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      // Sizes go 3000, 3500, 4000 and round again, so a replacement does not always fit exactly
      // into the room that an earlier one left.
      MemoryStream data(noise(3000 + static_cast<size_t>(round % 3) * 500));
      ASSERT_TRUE(grf.Add(name, data));
    }
    // Saving in each round is what frees the previous generation; replaced data stays reserved
    // until then.
    ASSERT_TRUE(grf.Save());
  }
  grf.Close();
  // Three entries of at most 4,000 bytes: the file holds at most two
  // generations of them and two tables, whatever the number of rounds.
  EXPECT_LT(dir_.Read("a.grf").size(), 2u * 3u * 4008u + 1000u);
}

TEST_F(StorageGrfTest, AddingToAnArchiveFromDiskTouchesNoByteItsTableRefersTo) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
    MemoryStream data("first");
    ASSERT_TRUE(grf.Add("first.txt", data));
    ASSERT_TRUE(grf.Save());
  }
  // Taken after the first storage is gone, so it holds the committed archive that the second one
  // must not disturb.
  const std::string old_bytes = dir_.Read("a.grf");
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  EXPECT_FALSE(grf.TableAtEnd());
  MemoryStream data("second");
  ASSERT_TRUE(grf.Add("second.txt", data));
  // The only free room is the empty table the archive began with.
  EXPECT_EQ(TStorageGRF::Entry(grf.Files.GetObject("second.txt"))->Offset, 46u);
  ASSERT_TRUE(grf.Save());
  grf.Close();
  // first.txt's data and the table that named it, from 62 on, as they were.
  const std::string new_bytes = dir_.Read("a.grf");
  // The new table may not overwrite the old one either: if the save stopped before the header
  // changed, the old table would still be needed.
  EXPECT_EQ(new_bytes.substr(62, old_bytes.size() - 62), old_bytes.substr(62));
  EXPECT_EQ(ReadBack(Path()),
            (std::map<std::string, std::string>{{"first.txt", "first"}, {"second.txt", "second"}}));
}

TEST_F(StorageGrfTest, EmptyDataAddsAnEmptyEntryWithoutMovingTheTable) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream empty;
  ASSERT_TRUE(grf.AddRaw("empty", empty, 0));
  const TGRFEntry* entry = TStorageGRF::Entry(grf.Files.GetObject("empty"));
  EXPECT_EQ(entry->CompressedSize, 0u);
  EXPECT_EQ(entry->AlignedSize, 0u);
  // With no bytes to store there is nothing to place, so the table stays where the empty archive
  // had it.
  EXPECT_EQ(grf.RealTableOffset, 46u);
  ASSERT_TRUE(grf.Save());
  // Starts with other text to show that extraction replaces the string and does not merely leave
  // it alone.
  std::string text = "stale";
  EXPECT_TRUE(grf.ExtractToString("empty", text));
  EXPECT_EQ(text, "");
  MemoryStream raw("stale");
  // The position is moved to 5 first, so finding it at 0 afterwards shows that raw extraction set
  // it, even with no data to write.
  raw.Seek(0, SeekOrigin::kEnd);
  EXPECT_TRUE(grf.ExtractToStreamRaw(grf.Files.GetObject("empty"), raw));
  EXPECT_EQ(raw.Position(), 0);
}

TEST_F(StorageGrfTest, DeletedEntriesLeaveTheTableButNotTheFile) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream keep("keep me");
  MemoryStream gone("gone soon");
  ASSERT_TRUE(grf.Add("keep", keep));
  ASSERT_TRUE(grf.Add("gone", gone));
  ASSERT_TRUE(grf.Save());
  // The stored form of the entry, to be searched for in the raw file after the deletion.
  const std::string stored = Compress("gone soon");

  // The string_view picks the overload that deletes by name; the other one takes a leaf.
  ASSERT_TRUE(grf.Delete(std::string_view("gone")));
  // The count drops at once, before any save.
  EXPECT_EQ(grf.FileCount(), 1u);
  // A second deletion is refused like that of an unknown name, although the first has not been
  // saved yet.
  EXPECT_FALSE(grf.Delete(std::string_view("gone")));
  EXPECT_EQ(grf.LastError(), seFileNotFound);
  ASSERT_TRUE(grf.Save());
  // Once the save has gone through, the name can no longer be looked up at all.
  EXPECT_EQ(grf.Files.GetObject("gone"), nullptr);
  grf.Close();
  EXPECT_NE(dir_.Read("a.grf").find(stored), std::string::npos) << "data stays in the file";
  EXPECT_EQ(ReadBack(Path()), (std::map<std::string, std::string>{{"keep", "keep me"}}));

  // Deleting and adding the same name before saving brings it back.
  ASSERT_TRUE(grf.Open(Path()));
  ASSERT_TRUE(grf.Delete(std::string_view("keep")));
  EXPECT_EQ(grf.FileCount(), 0u);
  MemoryStream again("back again");
  ASSERT_TRUE(grf.Add("keep", again));
  // The entry is counted once again, not a second time beside the deleted one.
  EXPECT_EQ(grf.FileCount(), 1u);
  ASSERT_TRUE(grf.Save());
  grf.Close();
  EXPECT_EQ(ReadBack(Path()), (std::map<std::string, std::string>{{"keep", "back again"}}));
}

TEST_F(StorageGrfTest, RenameMovesTheEntryAndRefusesMissingNames) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("contents");
  ASSERT_TRUE(grf.Add("data\\old.txt", data));
  ASSERT_TRUE(grf.Save());
  EXPECT_FALSE(grf.Rename("data\\missing.txt", "x"));
  EXPECT_EQ(grf.LastError(), seFileNotFound);
  ASSERT_TRUE(grf.Rename("data\\old.txt", "data\\new.txt"));
  ASSERT_TRUE(grf.Save());
  grf.Close();
  // The whole map is compared, so the old name must be gone and the contents must have followed
  // the new one.
  EXPECT_EQ(ReadBack(Path()), (std::map<std::string, std::string>{{"data\\new.txt", "contents"}}));
}

TEST_F(StorageGrfTest, NamesTheTableCannotHoldAreRefused) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("x");
  // 254 bytes is the longest name accepted; one more is refused on the next line.
  EXPECT_TRUE(grf.Add(std::string(254, 'n'), data));
  EXPECT_FALSE(grf.Add(std::string(255, 'n'), data));
  EXPECT_EQ(grf.LastError(), seInvalidOperation);
  // The length of 10 is needed: without it the string would end at the NUL and become the valid
  // name "nul".
  EXPECT_FALSE(grf.Add(std::string("nul\0inside", 10), data));
  EXPECT_EQ(grf.LastError(), seInvalidOperation);
  EXPECT_FALSE(grf.Rename(std::string(254, 'n'), std::string(255, 'm')));
  // Neither the refused adds nor the refused rename left anything behind; only the 254-byte name
  // counts.
  EXPECT_EQ(grf.FileCount(), 1u);
  ASSERT_TRUE(grf.Save());
  grf.Close();
  EXPECT_EQ(ReadBack(Path()).count(std::string(254, 'n')), 1u);
}

TEST_F(StorageGrfTest, NamesAreBytes) {
  const std::string korean = "data\\\xB8\xF3\xBD\xBA\xC5\xCD\\a.spr";  // CP949
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  // The last three names differ only in the slash or in letter case, so they stay four entries
  // only if names are compared byte by byte.
  for (const std::string& name : {korean, std::string("data/a.txt"), std::string("data\\a.txt"),
                                  std::string("DATA\\A.TXT")}) {
    // Each entry holds its own name, so two entries that got mixed up would show in the last loop.
    MemoryStream data(name);
    ASSERT_TRUE(grf.Add(name, data));
  }
  ASSERT_TRUE(grf.Save());
  grf.Close();
  const auto contents = ReadBack(Path());
  ASSERT_EQ(contents.size(), 4u);
  for (const auto& [name, text] : contents) EXPECT_EQ(name, text);
}

TEST_F(StorageGrfTest, EveryExtractionIsRefusedWhileTheTableHasUnsavedChanges) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("saved");
  ASSERT_TRUE(grf.Add("saved.txt", data));
  ASSERT_TRUE(grf.Save());
  MemoryStream more("unsaved");
  ASSERT_TRUE(grf.Add("unsaved.txt", more));
  // The entry asked for was saved and has not changed since. The refusal depends on the state of
  // the whole table, not on that of the entry.
  const PLeaf leaf = grf.Files.GetObject("saved.txt");

  MemoryStream out;
  std::string text;
  // The calls by leaf and by name are listed apart because they are separate overloads, and each
  // has to make the check.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"stream by leaf", [&] { return grf.ExtractToStream(leaf, out); }},
      {"stream by name", [&] { return grf.ExtractToStream("saved.txt", out); }},
      {"raw", [&] { return grf.ExtractToStreamRaw(leaf, out); }},
      {"string by leaf", [&] { return grf.ExtractToString(leaf, text); }},
      {"string by name", [&] { return grf.ExtractToString("saved.txt", text); }},
      {"file by leaf", [&] { return grf.ExtractToFile(leaf, dir_ / "out.bin"); }},
      {"file by name", [&] { return grf.ExtractToFile("saved.txt", dir_ / "out.bin"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(call());
    EXPECT_EQ(grf.LastError(), seFileChanged);
  }
  // No result of ExtractAll is looked at here, so counting the callbacks shows that it refused.
  int handed = 0;
  grf.ExtractAll([&](std::string_view, uint32_t, TVaskFileFlag, bool, Stream&) {
    ++handed;
    return true;
  });
  EXPECT_EQ(handed, 0);
  ASSERT_TRUE(grf.Save());
  EXPECT_TRUE(grf.ExtractToString("unsaved.txt", text));
  EXPECT_EQ(text, "unsaved");
}

TEST_F(StorageGrfTest, ExtractionErrors) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("x");
  ASSERT_TRUE(grf.Add("x", data));
  ASSERT_TRUE(grf.Save());
  MemoryStream out;
  std::string text;
  // An unknown name gives seFileNotFound, while a null leaf below gives seInternalError.
  EXPECT_FALSE(grf.ExtractToStream("y", out));
  EXPECT_EQ(grf.LastError(), seFileNotFound);
  EXPECT_FALSE(grf.ExtractToFile("y", dir_ / "y"));
  EXPECT_EQ(grf.LastError(), seFileNotFound);
  EXPECT_FALSE(grf.ExtractToStreamRaw(nullptr, out));
  EXPECT_EQ(grf.LastError(), seInternalError);
  // A bare nullptr could mean a leaf or a string, so the type is spelled out to pick the overload.
  EXPECT_FALSE(grf.ExtractToString(PLeaf{nullptr}, text));
  EXPECT_EQ(grf.LastError(), seInternalError);
  EXPECT_FALSE(grf.Delete(PLeaf{nullptr}));
  EXPECT_EQ(grf.LastError(), seInternalError);
  EXPECT_TRUE(grf.ExtractToString("x", text));
  EXPECT_EQ(grf.LastError(), seInternalError) << "success does not reset the code";
}

TEST_F(StorageGrfTest, ExtractToFileUsesTheFolderOfLocationAndTheEntrysLastName) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("bitmap");
  ASSERT_TRUE(grf.Add("data\\texture\\a.bmp", data));
  ASSERT_TRUE(grf.Save());
  ASSERT_TRUE(CreateDirectories(dir_ / "out"));
  // Only the folder is taken from the location: "x.bin" is dropped and the entry's last part
  // "a.bmp" takes its place. The backslash counts as a separator in the location too.
  ASSERT_TRUE(grf.ExtractToFile("data\\texture\\a.bmp", dir_ / "out\\x.bin"));
  EXPECT_EQ(dir_.Read("out/a.bmp"), "bitmap");
  EXPECT_FALSE(FileExists(dir_ / "out/x.bin"));
}

TEST_F(StorageGrfTest, StreamExtractionAppendsAtThePosition) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  MemoryStream data("tail");
  ASSERT_TRUE(grf.Add("t", data));
  ASSERT_TRUE(grf.Save());
  MemoryStream out("head-");
  // Extraction writes from the current position, so the seek is what makes the data land behind
  // "head-".
  out.Seek(0, SeekOrigin::kEnd);
  ASSERT_TRUE(grf.ExtractToStream("t", out));
  EXPECT_EQ(out.data(), "head-tail");
}

TEST_F(StorageGrfTest, ExtractAllHandsOverStoredBytesUntilTheCallbackStops) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  std::map<std::string, std::string> plain;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "file" + std::to_string(i);
    // Lengths run from 0 to 400, so file0 is an empty entry made with Add.
    plain[name] = std::string(static_cast<size_t>(100 * i), static_cast<char>('a' + i));
    MemoryStream data(plain[name]);
    ASSERT_TRUE(grf.Add(name, data));
  }
  ASSERT_TRUE(grf.Save());

  std::vector<std::string> order;
  grf.ExtractAll(
      [&](std::string_view name, uint32_t size, TVaskFileFlag flag, bool raw, Stream& stream) {
        EXPECT_EQ(flag, ftAdd);
        // True says that the stream holds the stored, still compressed bytes; the size passed
        // along is the plain one.
        EXPECT_TRUE(raw);
        EXPECT_EQ(stream.Position(), 0);
        std::string stored;
        EXPECT_TRUE(stream.ReadRest(stored));
        // This holds for the empty file0 as well: Add stores the zlib form of nothing, whereas
        // AddRaw with no data stores no bytes.
        EXPECT_EQ(stored, Compress(plain[std::string(name)]));
        EXPECT_EQ(size, plain[std::string(name)].size());
        order.emplace_back(name);
        return true;
      });
  std::vector<std::string> expected;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) expected.emplace_back(walk.Current()->Name());
  // Entries are handed over in the order in which the enumerator walks Files.
  EXPECT_EQ(order, expected);

  int calls = 0;
  // The first call returns true and the second false, so exactly two calls show that the walk
  // stops at once.
  grf.ExtractAll(
      [&](std::string_view, uint32_t, TVaskFileFlag, bool, Stream&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(StorageGrfTest, ASecondStorageCannotOpenAnArchiveInUse) {
  TStorageGRF first;
  ASSERT_TRUE(first.Open(Path()));
  TStorageGRF second;
  EXPECT_FALSE(second.Open(Path()));
  EXPECT_EQ(second.LastError(), seFileInUse);
  first.Close();
  // The failed attempt leaves `second` usable, and closing `first` releases the archive.
  EXPECT_TRUE(second.Open(Path()));
}

TEST_F(StorageGrfTest, SaveWithoutChangesWritesNothing) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
  }
  const std::string before = dir_.Read("a.grf");
  // A read-only handle shows that nothing is written.
  TStorageGRF grf;
  ASSERT_TRUE(grf.OpenStream(std::move(FileStream::OpenRead(Path())).value(), Path()));
  // Save succeeds because there is nothing to do; a write through this handle would fail.
  EXPECT_TRUE(grf.Save());
  EXPECT_EQ(dir_.Read("a.grf"), before);
}

TEST_F(StorageGrfTest, UnknownVersionOpensEmptyButCannotBeSaved) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
  }
  std::string bytes = dir_.Read("a.grf");
  // The version is stored at 42 with its low byte first, so changing byte 43 turns 00 02 into 00
  // 04, which is 0x400.
  bytes[43] = 0x04;  // version 0x400
  dir_.Write("a.grf", bytes);
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(Path()));
  EXPECT_EQ(grf.Version, 0x400u);
  MemoryStream data("x");
  // Adding is still allowed and may write data to the file; the version is only refused when
  // saving.
  ASSERT_TRUE(grf.Add("x", data));
  EXPECT_FALSE(grf.Save());
  EXPECT_EQ(grf.LastError(), seInvalidVersion);
  grf.Close();
  // Header and empty table are as they were. Only these 62 bytes are compared, because the added
  // data may lie behind them.
  EXPECT_EQ(dir_.Read("a.grf").substr(0, 62), bytes);
}

TEST_F(StorageGrfTest, CheckHeaderNeedsSixteenBytesStartingWithTheSignature) {
  TStorageGRF grf;
  // The signature alone is 15 bytes, one short of what is needed.
  MemoryStream fifteen("Master of Magic");
  EXPECT_FALSE(grf.CheckHeader(fifteen, fifteen.Size()));
  MemoryStream sixteen(std::string("Master of Magic", 15) + '\0');
  // With the position at the end, the check succeeds only if it does not read from wherever the
  // stream happens to stand.
  sixteen.Seek(0, SeekOrigin::kEnd);
  EXPECT_TRUE(grf.CheckHeader(sixteen, sixteen.Size()));
  MemoryStream other(std::string("Master of Magix", 15) + '\0');
  EXPECT_FALSE(grf.CheckHeader(other, other.Size()));
}

// --- a model run ------------------------------------------------------------

struct ModelCase {
  std::string name;
  // The standard fixes the numbers that mt19937 yields, so a seed replays the same actions each
  // time.
  uint32_t seed;
  int steps;
};

class StorageGrfModelTest : public testing::TestWithParam<ModelCase> {};

// Random adds, replacements, deletions, renames, saves and reopenings, with
// a std::map holding what the archive must contain after every save.
TEST_P(StorageGrfModelTest, ArchiveMatchesTheModelAfterEverySave) {
  const ModelCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir / "model.grf";
  std::mt19937 random(c.seed);
  // Takes the remainder directly, as the results of the standard distributions differ between
  // libraries. `n` must not be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto content = [&]() {
    // About a third of the contents are shorter than 20 bytes, and possibly empty; the others go
    // up to 5,999.
    std::string bytes(pick(3) == 0 ? pick(20) : pick(6000), '\0');
    const bool noisy = pick(2) == 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Noise keeps its size when stored, while letters repeating every seven bytes shrink to very
      // little, so entries need rooms of very different sizes.
      bytes[i] = noisy ? static_cast<char>(random()) : static_cast<char>('a' + i % 7);
    }
    return bytes;
  };
  std::vector<std::string> names;
  names.reserve(40);
  for (int i = 0; i < 40; ++i)
    names.push_back("data\\dir" + std::to_string(i % 4) + "\\f" + std::to_string(i) + ".bin");

  std::map<std::string, std::string> model;
  auto storage = std::make_unique<TStorageGRF>();
  ASSERT_TRUE(storage->Open(path));
  for (int step = 0; step < c.steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const size_t action = pick(10);
    // Out of ten, 0 to 3 add, 4 and 5 delete, 6 renames, 7 and 8 save, and 9 saves and reopens. An
    // empty model forces an add, which also keeps pick(model.size()) below from dividing by zero.
    if (action < 4 || model.empty()) {
      const std::string& name = names[pick(names.size())];
      const std::string bytes = content();
      MemoryStream data(bytes);
      ASSERT_TRUE(storage->Add(name, data));
      model[name] = bytes;
    } else if (action < 6) {
      auto it = std::next(model.begin(), static_cast<long>(pick(model.size())));
      // The view points into the model's own key, so the model entry may be erased only after this
      // call.
      ASSERT_TRUE(storage->Delete(std::string_view(it->first)));
      model.erase(it);
    } else if (action < 7) {
      auto it = std::next(model.begin(), static_cast<long>(pick(model.size())));
      const std::string& target = names[pick(names.size())];
      if (model.contains(target)) continue;  // renaming onto a live name duplicates it
      ASSERT_TRUE(storage->Rename(it->first, target));
      // Inserting into a std::map leaves `it` valid, so the old key can still be erased
      // afterwards. The target cannot be the old name, since the check above skips live names.
      model[target] = it->second;
      model.erase(it);
    } else if (action < 9) {
      ASSERT_TRUE(storage->Save());
      EXPECT_EQ(Contents(*storage), model);
    } else {
      ASSERT_TRUE(storage->Save());
      // The assignment destroys the old storage, which releases the archive before the new one
      // opens it.
      storage = std::make_unique<TStorageGRF>();
      ASSERT_TRUE(storage->Open(path));
      EXPECT_EQ(Contents(*storage), model);
    }
    // Checked after unsaved steps too, so FileCount must follow each add, delete and rename at
    // once.
    EXPECT_EQ(storage->FileCount(), model.size());
  }
  ASSERT_TRUE(storage->Save());
  // Lets go of the archive so that the last check reads only what is on disk.
  storage.reset();
  EXPECT_EQ(ReadBack(path), model);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StorageGrfModelTest,
                         testing::Values(ModelCase{"Short", 1, 60}, ModelCase{"Medium", 2, 200},
                                         ModelCase{"Long", 3, 500}),
                         test::CaseName());

// --- saves cut short --------------------------------------------------------

struct CutBudget {
  // While this is false, writes pass through uncounted, so a test can prepare its changes before
  // the budget applies.
  bool armed = false;
  uint64_t budget = 0;
  uint64_t written = 0;
  // Stays set once a write or a size change has been refused, and everything after that fails as
  // well.
  bool tripped = false;
};

// A file whose writes stop once the budget is spent, as when the machine
// goes down in the middle of a save. Writes of a sector or less land whole
// or not at all; longer ones may land in part. Changing the size costs one.
class CutShortStream final : public Stream {
 public:
  // The budget is shared because the storage takes over the stream, while the test still has to
  // arm it and read it afterwards.
  CutShortStream(std::unique_ptr<Stream> base, std::shared_ptr<CutBudget> cut)
      : base_(std::move(base)), cut_(std::move(cut)) {}

  size_t Read(void* buffer, size_t count) override { return base_->Read(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return base_->Seek(offset, origin); }
  int64_t Size() override { return base_->Size(); }

  size_t Write(const void* buffer, size_t count) override {
    if (!cut_->armed) return base_->Write(buffer, count);
    // Nothing may land after the cut, not even a write small enough for what is left of the
    // budget.
    if (cut_->tripped) return 0;
    // Cannot wrap around, as no step below lets `written` exceed `budget`.
    const uint64_t left = cut_->budget - cut_->written;
    if (count <= left) {
      cut_->written += count;
      return base_->Write(buffer, count);
    }
    cut_->tripped = true;
    // With 10 bytes left, a write of 20 lands nothing, while one of 600 lands its first 10.
    if (count <= kSector) return 0;
    cut_->written += left;
    return base_->Write(buffer, static_cast<size_t>(left));
  }

  bool SetSize(int64_t size) override {
    if (cut_->armed) {
      // The cost of one gives a size change its own place in the count, so a run can be cut right
      // before it.
      if (cut_->tripped || cut_->written + 1 > cut_->budget) {
        cut_->tripped = true;
        return false;
      }
      cut_->written += 1;
    }
    return base_->SetSize(size);
  }

 private:
  static constexpr size_t kSector = 512;
  std::unique_ptr<Stream> base_;
  std::shared_ptr<CutBudget> cut_;
};

struct TableView {
  uint32_t compressed, aligned, real;
  uint8_t flags;
  uint64_t offset;
  // Lets whole tables be compared with ==, which is how the interrupted saves tell the old table
  // from the new one.
  bool operator==(const TableView&) const = default;
};

std::map<std::string, TableView> Table(TStorageGRF& grf) {
  std::map<std::string, TableView> table;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& e = *TStorageGRF::Entry(walk.Current());
    // Skipped as in Contents, so that both views list the same entries.
    if (e.Deleted) continue;
    table[std::string(walk.Current()->Name())] = {e.CompressedSize, e.AlignedSize, e.RealSize,
                                                  e.Flags, e.Offset};
  }
  return table;
}

struct InterruptCase {
  std::string name;
  std::function<void(TStorageGRF&)> build;   // the archive as saved before
  std::function<void(TStorageGRF&)> change;  // what the cut-short save should store
  std::vector<std::string> rewritten;        // entries whose old data the change overwrites
};

void AddText(TStorageGRF& grf, const std::string& name, const std::string& text) {
  // A failed ASSERT only returns from this helper. The caller goes on, with the test marked as
  // failed.
  MemoryStream data(text);
  ASSERT_TRUE(grf.Add(name, data));
}

// A merge cut short anywhere, while its data or its table is written: the
// archive opens with the old table and every entry it had reads back as
// it was, or with the new table and the new contents.
TEST_F(StorageGrfTest, AReplacementCutShortLeavesEveryCommittedEntryAsItWas) {
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(Path()));
    for (int i = 0; i < 6; ++i) {
      MemoryStream data(std::string(700 + i * 50, static_cast<char>('a' + i)));
      ASSERT_TRUE(grf.Add("data\\" + std::to_string(i) + ".txt", data));
    }
    ASSERT_TRUE(grf.Save());
  }
  const std::string base = dir_.Read("a.grf");
  const std::map<std::string, std::string> old_contents = ReadBack(Path());
  std::map<std::string, std::string> new_contents = old_contents;
  // Entries 0, 2 and 4 get shorter contents; 1, 3 and 5 stay untouched and must survive every cut.
  for (int i = 0; i < 6; i += 2) {
    new_contents["data\\" + std::to_string(i) + ".txt"] = std::string(300, 'z');
  }
  new_contents["data\\new.txt"] = "added";
  // No end is given because the bytes needed are not known in advance; the loop stops at the first
  // run that gets through whole. Steps of 7 keep the number of runs down.
  for (uint64_t budget = 0;; budget += 7) {
    SCOPED_TRACE(budget);
    // Each run starts again from the committed archive, not from what the previous cut left.
    dir_.Write("a.grf", base);
    auto cut = std::make_shared<CutBudget>();
    // Armed before the archive is opened, so the data written by Add is cut as well, not just the
    // table. Opening must succeed even with a budget of 0.
    cut->armed = true;
    cut->budget = budget;
    bool whole = true;
    {
      auto file = FileStream::Open(Path(), FileAccess::kReadWrite, FileShare::kRead,
                                   FileCreate::kOpenExisting);
      ASSERT_TRUE(file);
      TStorageGRF grf;
      ASSERT_TRUE(
          grf.OpenStream(std::make_unique<CutShortStream>(std::move(file).value(), cut), Path()));
      for (const auto& [name, text] : new_contents) {
        // Only entries that are new or changed are added, so the others keep their old place in
        // the file.
        if (old_contents.contains(name) && old_contents.at(name) == text) continue;
        MemoryStream data(text);
        // After the first failure the && skips the remaining adds and the save.
        whole = whole && grf.Add(name, data);
      }
      whole = whole && grf.Save();
    }
    const std::map<std::string, std::string> now = ReadBack(Path());
    // Anything but the complete new contents must be exactly the old ones; a mixture of both
    // fails.
    if (now != new_contents) {
      EXPECT_EQ(now, old_contents);
    }
    if (whole) {
      EXPECT_EQ(now, new_contents);
      break;
    }
  }
}

class GrfInterruptedSaveTest : public testing::TestWithParam<InterruptCase> {};

// An uncut run first measures how much the save writes. The same change is then repeated from the
// same bytes with every budget from 0 to that total, and the archive is read back after each run.
TEST_P(GrfInterruptedSaveTest, ArchiveOpensWithTheOldOrTheNewTable) {
  const InterruptCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir / "cut.grf";
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(path));
    c.build(grf);
    ASSERT_TRUE(grf.Save());
  }
  const std::string base = dir.Read("cut.grf");

  struct State {
    std::map<std::string, TableView> table;
    std::map<std::string, std::string> contents;
  };
  auto read_state = [&](State& state) {
    TStorageGRF grf;
    ASSERT_TRUE(grf.OpenStream(std::move(FileStream::OpenRead(path)).value(), path))
        << StorageErrorName(grf.LastError());
    state.table = Table(grf);
    state.contents = Contents(grf);
  };
  // Runs the change and a save that may write `budget` bytes (or all).
  auto run = [&](std::optional<uint64_t> budget) -> uint64_t {
    dir.Write("cut.grf", base);
    auto cut = std::make_shared<CutBudget>();
    auto file =
        FileStream::Open(path, FileAccess::kReadWrite, FileShare::kRead, FileCreate::kOpenExisting);
    EXPECT_TRUE(file);
    TStorageGRF grf;
    EXPECT_TRUE(
        grf.OpenStream(std::make_unique<CutShortStream>(std::move(file).value(), cut), path));
    // Applied before the budget is armed: the data that Add writes is in the file already, and
    // only the writes of the save are counted and cut.
    c.change(grf);
    cut->armed = true;
    // Without a budget the largest possible value is used, which a save cannot spend.
    cut->budget = budget.value_or(UINT64_MAX);
    const bool saved = grf.Save();
    // A save must report failure exactly when one of its writes was refused.
    EXPECT_EQ(saved, !cut->tripped);
    if (!saved) {
      EXPECT_EQ(grf.LastError(), seOpenFailed);
      EXPECT_FALSE(grf.ErrorText().empty());
    }
    return cut->written;
  };

  State old_state;
  read_state(old_state);
  // Counts the bytes written plus one for each size change.
  const uint64_t total = run(std::nullopt);
  State new_state;
  read_state(new_state);
  // If the change left the table as it was, the checks below could not tell the two states apart.
  ASSERT_NE(old_state.table, new_state.table);
  // Catches error texts from Contents, so that a broken new state is not taken as the standard.
  // For empty contents text[0] is the NUL at the string's end.
  for (const auto& [name, text] : new_state.contents) EXPECT_NE(text[0], '<') << name;

  for (uint64_t budget = 0; budget <= total; ++budget) {
    SCOPED_TRACE("cut after " + std::to_string(budget) + " of " + std::to_string(total));
    run(budget);
    State state;
    read_state(state);
    // The table that was read decides which contents are expected: with the new table, all the new
    // data must be there too.
    if (state.table == new_state.table) {
      EXPECT_EQ(state.contents, new_state.contents);
    } else {
      // No third state is accepted, such as a table that holds part of the change.
      ASSERT_EQ(state.table, old_state.table);
      for (const auto& [name, text] : old_state.contents) {
        if (std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end()) continue;
        EXPECT_EQ(state.contents[name], text) << name;
      }
    }
    if (budget == total) {
      // With the full budget nothing is cut, so the new table must be in place.
      EXPECT_EQ(state.table, new_state.table);
    }
  }
}

// Equal seeds give equal bytes; different seeds give different bytes of one size, as needed for
// two entries that compete for the same room.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Serves both as a change, in the first case below, and as the starting archive of the others.
void ThreeEntries(TStorageGRF& grf) {
  AddText(grf, "data\\one.txt", std::string(300, '1'));
  AddText(grf, "data\\two.txt", "two");
  AddText(grf, "data\\three.txt", "three");
}

// Each case gives its name, the archive to start from, the change to be saved and the entries
// whose old data may be lost. In the first case the old state is an archive with no entries.
INSTANTIATE_TEST_SUITE_P(
    Saves, GrfInterruptedSaveTest,
    testing::Values(
        InterruptCase{"FirstSaveOfANewArchive", [](TStorageGRF&) {}, ThreeEntries, {}},
        InterruptCase{"AppendingEntries",
                      ThreeEntries,
                      [](TStorageGRF& grf) { AddText(grf, "data\\four.txt", "four"); },
                      {}},
        InterruptCase{
            "DeletingOnly",
            ThreeEntries,
            [](TStorageGRF& grf) { ASSERT_TRUE(grf.Delete(std::string_view("data\\two.txt"))); },
            {}},
        InterruptCase{
            "RenamingOnly",
            ThreeEntries,
            [](TStorageGRF& grf) { ASSERT_TRUE(grf.Rename("data\\two.txt", "data\\2.txt")); },
            {}},
        InterruptCase{
            "ReplacingAnEntry",
            ThreeEntries,
            [](TStorageGRF& grf) { AddText(grf, "data\\one.txt", std::string(200, '9')); },
            {}},
        // The new entry fits exactly where the deleted one's data lies: that
        // room is not free until the save has committed.
        // (Bytes that do not compress store at one size for one length.)
        InterruptCase{"DeletingOneAndAddingAnotherOfItsSize",
                      [](TStorageGRF& grf) {
                        ThreeEntries(grf);
                        // Added last, after the three entries that have to stay readable through
                        // every cut.
                        AddText(grf, "data\\noise.bin", Noise(1000, 1));
                      },
                      [](TStorageGRF& grf) {
                        ASSERT_TRUE(grf.Delete(std::string_view("data\\noise.bin")));
                        AddText(grf, "data\\other.bin", Noise(1000, 2));
                      },
                      {}},
        InterruptCase{
            "DeletingEverything",
            ThreeEntries,
            [](TStorageGRF& grf) {
              // The new table is empty here, yet all three entries must still read back for as
              // long as the old table is the one found.
              for (const char* name : {"data\\one.txt", "data\\two.txt", "data\\three.txt"}) {
                ASSERT_TRUE(grf.Delete(std::string_view(name)));
              }
            },
            {}}),
    test::CaseName());

}  // namespace
}  // namespace vask
