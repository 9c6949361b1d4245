// The state store on real files: the patch number across stores, every kind
// of stored value, damaged and missing files, and the atomic replace that
// keeps the old file whole when a save cannot finish; the status file a real
// Thor client wrote, taken over at start-up.
#include "state/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "events/main_thread.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "startup/app_paths.h"
#include "startup/main_object.h"
#include "storage/frame.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// The helpers from here to StringPatchId spell out the tagged tree byte by byte, so the tests
// check the store against a layout it did not write itself. Taking ints lets a caller list values
// such as 0xFF without a cast, and push_back keeps zero bytes that a plain string literal would
// end at.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// A tag's head is its type, a two-byte name length with the high byte first, then the name: "Sys"
// gives type, 0, 3, 'S', 'y', 's'. The high byte is fixed at 0, so a name may have at most 255
// bytes.
std::string Named(uint8_t type, const std::string& name) {
  return Bytes({type, 0, static_cast<int>(name.size())}) + name;
}

// Content of a state file whose Sys compound holds `variables` (named tags).
std::string SysContent(const std::string& variables) {
  // The first zero ends Sys and the second ends the root, which has no head of its own.
  return Named(TAG_Compound, "Sys") + variables + Bytes({0, 0});
}

// The value follows the head as four bytes, highest first: 42 becomes 00 00 00 2A.
std::string IntPatchId(uint32_t value) {
  return Named(TAG_Int, "patch_id") +
         Bytes({static_cast<int>(value >> 24 & 0xFF), static_cast<int>(value >> 16 & 0xFF),
                static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
}

std::string StringPatchId(const std::string& text) {
  // A String carries a two-byte length of its own before the text. Its high byte is fixed at 0
  // too, so the text is limited to 255 bytes here.
  return Named(TAG_String, "patch_id") + Bytes({0, static_cast<int>(text.size())}) + text;
}

class DatabaseTest : public testing::Test {
 protected:
  // Puts `content` into a valid frame, so a test that uses it exercises the reading of the tree
  // and not of the frame. A failed ASSERT leaves only this helper; the calling test goes on.
  void WriteContent(const std::string& content) {
    MemoryStream source(content);
    MemoryStream frame;
    ASSERT_TRUE(WriteFramedStream(source, frame).ok());
    dir_.Write("vask.dat", frame.data());
  }

  // Takes the frame off again, so tests compare the tree itself. EXPECT is used because an ASSERT
  // cannot stand in a function that returns a value.
  std::string StoredContent() {
    MemoryStream frame(dir_.Read("vask.dat"));
    MemoryStream content;
    EXPECT_TRUE(ReadFramedStream(frame, content).ok());
    return content.data();
  }

  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    auto entries = ListDirectory(dir_.path());
    EXPECT_TRUE(entries.ok());
    if (entries.ok()) {
      for (const DirEntry& entry : *entries) names.push_back(entry.name);
    }
    // A folder is listed in no promised order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay above path_, whose initialiser uses it: members are initialised in the order they
  // are declared.
  test::TempDir dir_;
  const std::string path_ = dir_ / "vask.dat";
};

TEST_F(DatabaseTest, FirstRunReadsZeroAndWritesNothing) {
  TDatabase database(path_);
  EXPECT_EQ(database.GetPatchID(), 0u);
  // GetPatchID gives 0 both for a stored 0 and for no number; only the variable itself tells that
  // nothing is there.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(database.GetSysVariable("patch_id")));
  EXPECT_NE(database.ANBT.GetTag("Sys"), nullptr);
  EXPECT_TRUE(Listing().empty());
}

// The inner block destroys the first store, so the second can know the number only from the file.
TEST_F(DatabaseTest, PatchNumberSurvivesIntoTheNextStore) {
  {
    TDatabase database(path_);
    ASSERT_TRUE(database.SetPatchID(5)) << database.ANBT.LastError();
    EXPECT_EQ(database.GetPatchID(), 5u);
  }
  EXPECT_TRUE(StoredContent() == SysContent(IntPatchId(5)));
  TDatabase next(path_);
  EXPECT_EQ(next.GetPatchID(), 5u);
  EXPECT_EQ(std::get<int32_t>(next.GetSysVariable("patch_id")), 5);
}

TEST_F(DatabaseTest, LargestPatchNumberKeepsItsBits) {
  {
    TDatabase database(path_);
    ASSERT_TRUE(database.SetPatchID(4294967295u));
    // A tagged Int is signed, so 4294967295 is held as -1. The 32 bits are the same, and
    // GetPatchID reads them as unsigned again.
    EXPECT_EQ(std::get<int32_t>(database.GetSysVariable("patch_id")), -1);
  }
  EXPECT_TRUE(StoredContent() ==
              SysContent(Named(TAG_Int, "patch_id") + Bytes({0xFF, 0xFF, 0xFF, 0xFF})));
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 4294967295u);
}

// A String counts only if the whole text is a number that fits a signed 32-bit Int: "-1" is taken
// and becomes 4294967295, while "12abc" and "2147483648" give 0. A tag of another type, or one
// outside Sys, gives 0 as well.
TEST_F(DatabaseTest, ReadsThePatchNumberFromWhatTheFileHolds) {
  struct Case {
    std::string name;
    std::string content;
    uint32_t patch_id;
  };
  const std::vector<Case> cases = {
      {"Int", SysContent(IntPatchId(42)), 42},
      {"NegativeIntAsUnsigned", SysContent(IntPatchId(0xFFFFFFFE)), 4294967294u},
      {"StringOfDigits", SysContent(StringPatchId("17")), 17},
      {"StringWithLeadingZeros", SysContent(StringPatchId("0017")), 17},
      {"StringNegative", SysContent(StringPatchId("-1")), 4294967295u},
      {"StringOfLetters", SysContent(StringPatchId("letters")), 0},
      {"StringDigitsThenLetters", SysContent(StringPatchId("12abc")), 0},
      {"StringEmpty", SysContent(StringPatchId("")), 0},
      {"StringBeyond32Bits", SysContent(StringPatchId("2147483648")), 0},
      {"ShortIsNoVariable", SysContent(Named(TAG_Short, "patch_id") + Bytes({0, 5})), 0},
      {"EmptySys", SysContent(""), 0},
      {"NoSys", Bytes({0}), 0},
      {"PatchIdOutsideSys", IntPatchId(9) + Bytes({0}), 0},
      {"SysIsAnInt", Named(TAG_Int, "Sys") + Bytes({0, 0, 0, 7, 0}), 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    WriteContent(row.content);
    TDatabase database(path_);
    // Each row must load, so that a 0 below comes from the lookup and not from a file that was
    // turned down.
    EXPECT_TRUE(database.ANBT.Loaded()) << database.ANBT.LastError();
    EXPECT_EQ(database.GetPatchID(), row.patch_id);
  }
}

TEST_F(DatabaseTest, UnreadableFileReadsAsNoneAndIsReplacedByTheNextSave) {
  MemoryStream source(SysContent(IntPatchId(42)));
  MemoryStream good;
  ASSERT_TRUE(WriteFramedStream(source, good).ok());
  std::string crc_flipped = good.data();
  // Flipping one bit always changes the byte, and the length stays as it was, so this case differs
  // from the truncated one.
  crc_flipped[crc_flipped.size() - 7] ^= 0x40;
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"Empty", ""},
      {"Garbage", "ACE\x01 an older kind of status file"},
      {"Truncated", good.data().substr(0, good.data().size() / 2)},
      {"CrcFlipped", crc_flipped},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    dir_.Write("vask.dat", row.bytes);
    {
      TDatabase database(path_);
      EXPECT_FALSE(database.ANBT.Loaded());
      EXPECT_EQ(database.GetPatchID(), 0u);
      // A file that could not be read must not block saving, or the patch number could never be
      // kept again.
      ASSERT_TRUE(database.SetPatchID(3)) << database.ANBT.LastError();
    }
    EXPECT_EQ(TDatabase(path_).GetPatchID(), 3u);
  }
  // Content that does not parse is as good as none.
  WriteContent(SysContent(IntPatchId(42) + IntPatchId(43)));
  // Two patch_id tags in one compound make the tree invalid although its frame is good. The result
  // is 0, neither 42 nor 43.
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 0u);
}

// Each line uses a store of its own, so no number is carried over in memory.
TEST_F(DatabaseTest, DeletingTheFileResetsThePatchNumber) {
  ASSERT_TRUE(TDatabase(path_).SetPatchID(12));
  ASSERT_EQ(TDatabase(path_).GetPatchID(), 12u);
  ASSERT_TRUE(DeleteFile(path_));
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 0u);
}

// The value goes from Int to String and back to Int. A replacement that matched on type as well as
// name would leave two patch_id tags, and such a file reads as none at the next start.
TEST_F(DatabaseTest, SettingAVariableAgainReplacesIt) {
  TDatabase database(path_);
  ASSERT_TRUE(database.SetPatchID(5));
  ASSERT_TRUE(database.SetSysVariable("patch_id", std::string("6")));
  ASSERT_TRUE(database.SetPatchID(7));
  const auto& sys = static_cast<const TTagCompound&>(*database.ANBT.GetTag("Sys"));
  EXPECT_EQ(sys.List.size(), 1u);
  EXPECT_TRUE(StoredContent() == SysContent(IntPatchId(7)));
}

TEST_F(DatabaseTest, KeepsVariablesOfEachKind) {
  {
    TDatabase database(path_);
    // The last two bytes are not valid UTF-8; they must come back as they went in, without
    // conversion.
    ASSERT_TRUE(database.SetSysVariable("name", std::string("Vask \xB0\xA1")));
    ASSERT_TRUE(database.SetSysVariable("small", int16_t{-2}));
    ASSERT_TRUE(database.SetSysVariable("word", uint16_t{65535}));
    ASSERT_TRUE(database.SetSysVariable("bits", uint32_t{0x80000000}));
    ASSERT_TRUE(database.SetSysVariable("gone", 1));
    // Unassigned stores nothing: the key is then absent.
    ASSERT_TRUE(database.SetSysVariable("gone", std::monostate()));
    ASSERT_TRUE(database.SetPatchID(8));
  }
  TDatabase next(path_);
  EXPECT_EQ(std::get<std::string>(next.GetSysVariable("name")), "Vask \xB0\xA1");
  // Every integer kind comes back as int32_t: -2 keeps its sign, 65535 stays positive because it
  // was unsigned, and 0x80000000 keeps its bits and so reads as INT32_MIN.
  EXPECT_EQ(std::get<int32_t>(next.GetSysVariable("small")), -2);
  EXPECT_EQ(std::get<int32_t>(next.GetSysVariable("word")), 65535);
  EXPECT_EQ(std::get<int32_t>(next.GetSysVariable("bits")), INT32_MIN);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(next.GetSysVariable("gone")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(next.GetSysVariable("missing")));
  EXPECT_EQ(next.GetPatchID(), 8u);
  // The root holds Sys alone; the variables all went inside it.
  EXPECT_EQ(next.ANBT.Root().List.size(), 1u);

  // A string a tag cannot hold changes nothing.
  EXPECT_FALSE(next.SetSysVariable("name", std::string(65536, 'x')));
  // 65536 is one more than a two-byte length can count. The refused call must leave the earlier
  // value in place, not an empty or shortened one.
  EXPECT_EQ(std::get<std::string>(next.GetSysVariable("name")), "Vask \xB0\xA1");
}

TEST_F(DatabaseTest, SysOfAnotherTypeGivesWayToACompound) {
  // Only one zero at the end: a String has no end mark, so this one closes the root.
  WriteContent(Named(TAG_String, "Sys") + Bytes({0, 1}) + "x" + Bytes({0}));
  ASSERT_TRUE(TDatabase(path_).SetPatchID(9));
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 9u);
}

TEST_F(DatabaseTest, SaveReplacesTheFileAndLeavesNothingElse) {
  TDatabase database(path_);
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(database.SetPatchID(id));
    // Checked after each save, so a temporary file left by any of them would show up, even if a
    // later save reused its name.
    EXPECT_EQ(Listing(), std::vector<std::string>{"vask.dat"});
  }
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 3u);
}

TEST_F(DatabaseTest, SaveThatCannotFinishLeavesTheOldFileWhole) {
  TDatabase database(path_);
  ASSERT_TRUE(database.SetPatchID(5));
  const std::string before = dir_.Read("vask.dat");
  // The temporary file's name is taken by a folder: the new state cannot be
  // written anywhere.
  ASSERT_TRUE(CreateDirectories(path_ + ".tmp"));
  // The result tells whether the save worked, not whether the value was set: the number in memory
  // is 6 from here on, while the file still says 5.
  EXPECT_FALSE(database.SetPatchID(6));
  EXPECT_NE(database.ANBT.LastError().find("vask.dat.tmp"), std::string::npos)
      << database.ANBT.LastError();
  // The value stays in memory for the rest of the run.
  EXPECT_EQ(database.GetPatchID(), 6u);
  EXPECT_TRUE(dir_.Read("vask.dat") == before);
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 5u);

  // With the folder gone the same store can save again, so one failed save does not spoil it for
  // the rest of the run.
  std::filesystem::remove(path_ + ".tmp");
  ASSERT_TRUE(database.SetPatchID(7));
  EXPECT_EQ(TDatabase(path_).GetPatchID(), 7u);
  EXPECT_EQ(Listing(), std::vector<std::string>{"vask.dat"});
}

TEST_F(DatabaseTest, SaveThatCannotReplaceTheTargetRemovesItsTemporaryFile) {
  // A folder in the state file's place cannot be renamed over.
  ASSERT_TRUE(CreateDirectories(path_));
  TDatabase database(path_);
  EXPECT_EQ(database.GetPatchID(), 0u);
  // Here the temporary file can be written and only the final rename fails, so the store has to
  // clean up after itself. The one name in the listing below is the folder.
  EXPECT_FALSE(database.SetPatchID(4));
  EXPECT_EQ(database.GetPatchID(), 4u);
  EXPECT_EQ(Listing(), std::vector<std::string>{"vask.dat"});
  EXPECT_TRUE(DirectoryExists(path_));
}

TEST_F(DatabaseTest, StateFileInAMissingFolderFailsQuietly) {
  TDatabase database(dir_ / "no/such/folder/vask.dat");
  EXPECT_EQ(database.GetPatchID(), 0u);
  EXPECT_FALSE(database.SetPatchID(2));
  EXPECT_EQ(database.GetPatchID(), 2u);
  // Not even "no" was made: saving does not create missing parent folders.
  EXPECT_TRUE(Listing().empty());
}

TEST(ImportOldStatusFileTest, ReadsTheNumberOfAnAceFile) {
  test::TempDir dir;
  // The number is the last four bytes, lowest first: 2A 01 00 80 reads as 0x8000012A. The explicit
  // length 4 is needed because the text contains a zero byte.
  dir.Write("ok.dat",
            std::string("ACE") + std::string(8, '\0') + std::string("\x2A\x01\x00\x80", 4));
  // This file has the full 15 bytes but the wrong letters; the next has the right letters but only
  // 12 bytes. Each is turned down for one reason alone.
  dir.Write("other.dat", std::string("ACF") + std::string(12, '\0'));
  dir.Write("short.dat", std::string("ACE") + std::string(9, '\0'));

  // Starting from 7 shows the difference between a number left alone and one set to 0.
  uint32_t id = 7;
  EXPECT_TRUE(ImportOldStatusFile(dir / "ok.dat", id));
  EXPECT_EQ(id, 0x8000012Au);
  for (const char* name : {"other.dat", "short.dat", "missing.dat"}) {
    id = 7;
    EXPECT_FALSE(ImportOldStatusFile(dir / name, id)) << name;
    EXPECT_EQ(id, 7u) << name << ": the number is left alone";
  }
  EXPECT_TRUE(FileExists(dir / "other.dat")) << "the file stays";
}

// server.dat as a Thor client left it after patch 100579 (see PROVENANCE.md
// beside it): the frame and tagged tree Thor writes, not the "ACE" format.
class RealStatusFileThreadedTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kRealFile)) GTEST_SKIP() << "no real status file at " << kRealFile;
    auto file = FileStream::OpenRead(kRealFile);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->ReadRest(real_bytes_));
    // The tests work on a copy, so the fixture itself is never written to.
    client_.Write("server.dat", real_bytes_);
    // The configuration names just "server.dat"; this makes the temporary folder the place where
    // start-up finds it.
    SetAppExePath(client_ / "patcher");
  }

  // Comparing trees instead of whole files leaves the frame's own bytes free to differ.
  static std::string Inflated(const std::string& framed) {
    MemoryStream frame(framed);
    MemoryStream content;
    EXPECT_TRUE(ReadFramedStream(frame, content).ok());
    return content.data();
  }

  const std::string kRealFile =
      std::string(VASK_REAL_FIXTURES_DIR) + "/thor-client/elvesro-server.dat";
  test::TempDir client_;
  std::string real_bytes_;
};

TEST_F(RealStatusFileThreadedTest, StartUpTakesItsPatchNumberAndLeavesTheFileAsItWas) {
  MemoryStream archive_bytes;
  TConfStream archive;
  ASSERT_TRUE(archive.Load(archive_bytes));
  LoopInvoker invoker;
  // Declared after the archive and the invoker it is given, so it is destroyed before them.
  TMainObject main(archive, invoker, 1033, TPatcherBuild::kLinuxConsole);
  MemoryStream config("[Config:Main]\nStatusFile='server.dat'\n");
  ASSERT_TRUE(main.InitConfig(config));
  // An ASSERT, because the next line dereferences the worker.
  ASSERT_NE(main.Worker(), nullptr);
  EXPECT_EQ(main.Worker()->PatchID(), 100579u);
  EXPECT_EQ(main.Database->GetPatchID(), 100579u);
  EXPECT_EQ(std::get<int32_t>(main.Database->GetSysVariable(kPatchIdKey)), 100579);
  // Not mistaken for the older format: neither imported nor deleted.
  EXPECT_TRUE(client_.Read("server.dat") == real_bytes_);
  uint32_t id = 7;
  // The file does not begin with "ACE", so the importer must refuse it and leave the number
  // untouched.
  EXPECT_FALSE(ImportOldStatusFile(client_ / "server.dat", id));
  EXPECT_EQ(id, 7u);
}

TEST_F(RealStatusFileThreadedTest, TheNextNumberIsWrittenInThorsOwnLayout) {
  std::string expected = Inflated(real_bytes_);
  // 100579 is 0x000188E3, stored highest byte first. The length is given because the first byte is
  // zero.
  const std::string old_number("\x00\x01\x88\xE3", 4);
  const size_t at = expected.find(old_number);
  ASSERT_NE(at, std::string::npos) << "100579 is not where a tagged Int keeps it";
  // 100580 is 0x000188E4, also four bytes, so nothing after it moves and the rest of the expected
  // tree stays as Thor wrote it. The check above comes first because replace throws when given
  // npos.
  expected.replace(at, 4, std::string("\x00\x01\x88\xE4", 4));
  {
    TDatabase database(client_ / "server.dat");
    ASSERT_TRUE(database.SetPatchID(100580)) << database.ANBT.LastError();
  }
  // Byte for byte the tree Thor wrote, so that Thor reads our file too.
  EXPECT_TRUE(Inflated(client_.Read("server.dat")) == expected);
  EXPECT_EQ(TDatabase(client_ / "server.dat").GetPatchID(), 100580u);
}

}  // namespace
}  // namespace vask
