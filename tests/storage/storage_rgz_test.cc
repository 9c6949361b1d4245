// Reading RGZ patches with TStorageRGZ: recognising them, walking their
// records, the real patches made by other tools, and damaged patches, each
// refused with its code before anything is handed over.
#include "storage/storage_rgz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/stream.h"
#include "storage/frame.h"
#include "storage/storage_file.h"
#include "support/case_name.h"
#include "support/disk_full.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

// Puts the lowest byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00. The
// record builders use it for the size field.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The length byte counts the terminating zero too, so "data" gives 'd', 5, the four letters and a
// zero, 7 bytes in all. A name may have at most 254 bytes here; with 255 the count would wrap to
// 0.
std::string FolderRecord(const std::string& name) {
  return "d" + std::string(1, static_cast<char>(name.size() + 1)) + name + std::string(1, '\0');
}

// A file record goes on after the name with a four-byte size and then the data itself.
// FileRecord("a", "1") is 'f', 2, 'a', 0, then 1 0 0 0, then '1': 9 bytes. The damaged cases cut
// records at offsets worked out from this layout.
std::string FileRecord(const std::string& name, const std::string& data) {
  return "f" + std::string(1, static_cast<char>(name.size() + 1)) + name + std::string(1, '\0') +
         Le32(static_cast<uint32_t>(data.size())) + data;
}

// Records whose name fills its N bytes, without the terminating zero.
std::string UnterminatedFolder(const std::string& name) {
  // Here the length byte is the bare length of the name, so 255 bytes still fit, one more than in
  // a terminated record.
  return "d" + std::string(1, static_cast<char>(name.size())) + name;
}

// Without the zero, the size field starts right after the last letter: "abc" with no data takes 1
// + 1 + 3 + 4 = 9 bytes. A reader that assumed a terminator would take the first size byte for it.
std::string UnterminatedFile(const std::string& name, const std::string& data) {
  return "f" + std::string(1, static_cast<char>(name.size())) + name +
         Le32(static_cast<uint32_t>(data.size())) + data;
}

// The end record as real patches write it; readers stop at its type byte.
const std::string kEnd("e\004end\0", 6);

// Wraps record bytes with the project's own frame writer. The check is an EXPECT because a
// function that returns a value cannot use ASSERT; after a failure the caller still gets whatever
// was framed.
std::string Frame(const std::string& content) {
  MemoryStream source(content);
  MemoryStream framed;
  EXPECT_TRUE(WriteFramedStream(source, framed));
  return framed.Take();
}

// A standard gzip member, raw deflate inside, as the game's own patches are;
// with a name in its header when `name` is given.
std::string StandardGzip(const std::string& content, const char* name = nullptr) {
  // In zlib's window bits, 15 is the largest window and the added 16 asks for a gzip header and
  // trailer instead of the zlib ones.
  return test::Deflate(content, 16 + 15, name);
}

// One call of the ExtractAll callback, kept by value. The defaulted comparison covers all the
// fields, so comparing two vectors checks order, names, sizes, flags and bytes at once.
struct Handed {
  std::string name;
  uint32_t size;
  TVaskFileFlag flag;
  bool raw;
  std::string data;
  bool operator==(const Handed&) const = default;
};

// gtest prints a mismatch through this operator. It shows the length of the data and not the
// bytes, because some cases carry 300000 of them.
std::ostream& operator<<(std::ostream& out, const Handed& h) {
  return out << "{" << h.name << ", " << h.size << ", flag " << static_cast<int>(h.flag) << ", raw "
             << h.raw << ", " << h.data.size() << " bytes}";
}

// The expected form of a file from a patch: its size follows from the data, the flag is ftAdd and
// raw is false. All the expected lists of file contents are built with it.
Handed File(const std::string& name, const std::string& data) {
  return {name, static_cast<uint32_t>(data.size()), ftAdd, false, data};
}

// Everything ExtractAll hands over; each stream is checked to stand at 0
// and to be as long as the size says.
std::vector<Handed> ExtractEverything(TStorageRGZ& rgz) {
  std::vector<Handed> handed;
  rgz.ExtractAll(
      [&handed](std::string_view name, uint32_t size, TVaskFileFlag flag, bool raw, Stream& data) {
        // The callback must get a stream that covers just this file, already at its start, and not
        // a view into the whole content.
        EXPECT_EQ(data.Position(), 0);
        EXPECT_EQ(data.Size(), int64_t{size});
        // Reads the byte just past the view on purpose: names are handed over with a zero behind
        // them, so a callback may use data() as a C string. This must hold even for records that
        // store no zero.
        EXPECT_EQ(name.data()[name.size()], '\0');
        std::string bytes;
        EXPECT_TRUE(data.ReadRest(bytes));
        // Copies the name and the bytes, so that the result does not depend on the view or the
        // stream once the callback has returned.
        handed.push_back({std::string(name), size, flag, raw, bytes});
        return true;
      });
  return handed;
}

// Gives each test a fresh directory of its own. Patches are written into it, and since the
// temporary file is made beside the patch, a listing of the directory shows whether one was left
// behind.
class StorageRGZTest : public testing::Test {
 protected:
  std::string WritePatch(const std::string& bytes, const std::string& name = "patch.rgz") {
    dir_.Write(name, bytes);
    return dir_ / name;
  }
  // Opens the framed content as a patch file.
  void OpenContent(TStorageRGZ& rgz, const std::string& content) {
    // A failed ASSERT leaves just this helper, not the test that called it. The test then goes on
    // with a reader that has nothing open, and its own checks fail as well.
    ASSERT_TRUE(rgz.Open(WritePatch(Frame(content)))) << rgz.ErrorText();
  }
  // Lists files and folders at any depth, relative to the directory and with forward slashes. The
  // sort is needed because directory iteration has no fixed order.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      paths.push_back(std::filesystem::relative(entry.path(), dir_.path()).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // A fixture member outlives the locals of the test body, so readers and writers declared in a
  // test are destroyed before the directory is.
  test::TempDir dir_;
};

// One row of the header table; `recognised` is the answer CheckHeader must give for `bytes`.
struct HeaderCase {
  std::string name;
  std::string bytes;
  bool recognised;
};

class RGZCheckHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(RGZCheckHeaderTest, RecognisesTheGzipMagicWithDeflate) {
  const HeaderCase& row = GetParam();
  TStorageRGZ rgz;
  MemoryStream data(row.bytes);
  data.Seek(0, SeekOrigin::kEnd);  // the check reads from the start all the same
  // The size is passed apart from the stream; here it is the true length, and the size test below
  // passes a smaller one.
  EXPECT_EQ(rgz.CheckHeader(data, data.Size()), row.recognised);
}

// Four header bytes and these seven make 11, the smallest size that is recognised.
const std::string kZeros7(7, '\0');

// The byte strings are built with explicit lengths because they contain zeros. In the fourth byte,
// 0x1F sets the five flags that gzip defines and is accepted, while 0x20 and 0x80 are reserved
// bits and refused. The third byte must be 8, deflate. "Master of Magic" with the zeros is 22
// bytes long, so it is refused for its first bytes and not for its size.
INSTANTIATE_TEST_SUITE_P(
    Cases, RGZCheckHeaderTest,
    testing::Values(HeaderCase{"TenBytes",
                               std::string("\x1F\x8B\x08\x00", 4) + std::string(6, '\0'), false},
                    HeaderCase{"ElevenBytes", std::string("\x1F\x8B\x08\x00", 4) + kZeros7, true},
                    HeaderCase{"AllKnownFlags", std::string("\x1F\x8B\x08\x1F", 4) + kZeros7, true},
                    HeaderCase{"ReservedFlag", std::string("\x1F\x8B\x08\x20", 4) + kZeros7, false},
                    HeaderCase{"HighFlag", std::string("\x1F\x8B\x08\x80", 4) + kZeros7, false},
                    HeaderCase{"NotDeflate", std::string("\x1F\x8B\x07\x00", 4) + kZeros7, false},
                    HeaderCase{"WrongMagic", std::string("\x1F\x8C\x08\x00", 4) + kZeros7, false},
                    HeaderCase{"GrfArchive", std::string("Master of Magic") + kZeros7, false},
                    HeaderCase{"WrittenFrame", Frame(FileRecord("a", "b") + kEnd), true},
                    HeaderCase{"Empty", "", false}),
    test::CaseName());

TEST(RGZCheckHeaderSizeTest, UsesTheSizeItIsGiven) {
  TStorageRGZ rgz;
  MemoryStream data(std::string("\x1F\x8B\x08\x00", 4) + kZeros7);
  // The stream holds 11 bytes both times; the size argument alone turns the answer from no to yes.
  EXPECT_FALSE(rgz.CheckHeader(data, 10));
  EXPECT_TRUE(rgz.CheckHeader(data, 11));
}

// One reader goes through two failed opens and then a good one, which shows that a failure does
// not block later use of the same object.
TEST_F(StorageRGZTest, OpensOnlyAnExistingFreeFile) {
  TStorageRGZ rgz;
  EXPECT_EQ(rgz.TargetType(), dtFile);
  EXPECT_FALSE(rgz.Open(dir_ / "missing.rgz"));
  EXPECT_EQ(rgz.LastError(), seFileNotFound);

  const std::string path = WritePatch(Frame(kEnd));
  {
    // Holds the patch exclusively for this block. The handle must be gone before the next Open,
    // which is expected to succeed on the same path.
    auto held = FileStream::Open(path, FileAccess::kReadWrite, FileShare::kExclusive,
                                 FileCreate::kOpenExisting);
    ASSERT_TRUE(held) << held.message();
    EXPECT_FALSE(rgz.Open(path));
    EXPECT_EQ(rgz.LastError(), seFileInUse);
  }
  ASSERT_TRUE(rgz.Open(path));
  EXPECT_EQ(rgz.FileName(), path);
  EXPECT_EQ(rgz.TargetFile(), "");
  // While open, others may not write the patch.
  EXPECT_TRUE(IsFileInUse(path));
  // Close has to give the file up at once, while the reader object itself lives on.
  rgz.Close();
  EXPECT_FALSE(IsFileInUse(path));
}

struct WalkCase {
  std::string name;
  std::string content;
  std::vector<Handed> expected;
};

// The fixture already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add testing::Test as a second base.
class RGZWalkTest : public StorageRGZTest, public testing::WithParamInterface<WalkCase> {};

// Each row is framed, opened and walked once. Rows without any files must end in seSuccess too:
// nothing to hand over is not an error.
TEST_P(RGZWalkTest, HandsOverEveryFileInRecordOrder) {
  const WalkCase& row = GetParam();
  TStorageRGZ rgz;
  OpenContent(rgz, row.content);
  EXPECT_EQ(ExtractEverything(rgz), row.expected);
  EXPECT_EQ(rgz.LastError(), seSuccess) << rgz.ErrorText();
  // The count covers files and leaves folders out: the row with two folders and no file expects 0.
  EXPECT_EQ(rgz.FileCount(), row.expected.size());
  EXPECT_EQ(Tree(), std::vector<std::string>{"patch.rgz"});  // the temporary file is gone
}

// Holds a zero, a byte above 0x7F, a line break pair and 0x1A, which string handling or a text
// mode could cut short or change.
const std::string kBinary("\0\x01\xFF\r\n\x1A", 6);
// Gives the same bytes on each run, so a comparison can be repeated: index 1 gives 7919 >> 3 =
// 989, of which the low byte 0xDD is kept.
const std::string kLarge = [] {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}();

// These rows fix what the walk tolerates. Bytes between records that start no record are skipped,
// the first end record stops the walk, and a missing one is fine. Folder names are taken loosely:
// AnyFolderName has a zero inside a name, a length of 0 and a name of three zeros, and both files
// around them still arrive. The rows without a terminating zero put another record behind the
// name, so a reader that is off by one byte would lose its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, RGZWalkTest,
    testing::Values(
        WalkCase{"FolderTwoFilesEnd",
                 FolderRecord("data") + FileRecord("data\\a.txt", "A") +
                     FileRecord("b.bin", kBinary) + kEnd,
                 {File("data\\a.txt", "A"), File("b.bin", kBinary)}},
        WalkCase{"EmptyFileThenMore",
                 FileRecord("empty.txt", "") + FileRecord("next.txt", "next") + kEnd,
                 {File("empty.txt", ""), File("next.txt", "next")}},
        WalkCase{"NoEndRecord",
                 FileRecord("a", "1") + FileRecord("b", "2"),
                 {File("a", "1"), File("b", "2")}},
        WalkCase{"StrayBytesBetweenRecords",
                 std::string(1, '\0') + FileRecord("a", "1") + "xyz" + FolderRecord("d") + "\xFF" +
                     FileRecord("b", "2") + kEnd,
                 {File("a", "1"), File("b", "2")}},
        WalkCase{"RecordsAfterTheEndIgnored",
                 FileRecord("a", "1") + kEnd + FileRecord("b", "2"),
                 {File("a", "1")}},
        WalkCase{"LargeFileAmongSmallOnes",
                 FileRecord("s1", "x") + FileRecord("big.bin", kLarge) + FileRecord("s2", "y"),
                 {File("s1", "x"), File("big.bin", kLarge), File("s2", "y")}},
        WalkCase{"LongestName",
                 FileRecord(std::string(254, 'n'), "long") + kEnd,
                 {File(std::string(254, 'n'), "long")}},
        WalkCase{"OnlyFolders", FolderRecord("a") + FolderRecord("a\\b") + kEnd, {}},
        WalkCase{"FileNameWithoutZero",
                 UnterminatedFile("data\\a.txt", "A") + FileRecord("b", "2") + kEnd,
                 {File("data\\a.txt", "A"), File("b", "2")}},
        WalkCase{"LongestNameWithoutZero",
                 UnterminatedFile(std::string(255, 'n'), "long") +
                     FileRecord(std::string(254, 'm'), "after"),
                 {File(std::string(255, 'n'), "long"), File(std::string(254, 'm'), "after")}},
        WalkCase{"UnterminatedFileAtTheEnd",
                 FileRecord("a", "1") + UnterminatedFile("z", ""),
                 {File("a", "1"), File("z", "")}},
        WalkCase{"AnyFolderName",
                 UnterminatedFolder("data") + FileRecord("a", "1") + "d" +
                     std::string("\005x\0y\0\0", 6) + std::string("d\0", 2) + "d" +
                     std::string("\003\0\0\0", 4) + FileRecord("b", "2") + kEnd,
                 {File("a", "1"), File("b", "2")}},
        WalkCase{"EmptyContent", "", {}}),
    test::CaseName());

// ExtractRecords reports folders as well, which ExtractAll leaves out. They come with size 0 and
// an empty stream, so one callback can serve both kinds.
TEST_F(StorageRGZTest, ExtractRecordsShowsFoldersToo) {
  TStorageRGZ rgz;
  // The last folder has a length of 4 and the bytes x, 0, y, 0. Its name is expected as "x": for a
  // folder the name ends at the first zero, where a file record like this is refused.
  OpenContent(rgz, FolderRecord("data") + FileRecord("data\\a.txt", "A") +
                       UnterminatedFolder("raw") + "d" + std::string("\004x\0y\0", 5) + kEnd);
  std::vector<std::string> seen;
  EXPECT_TRUE(rgz.ExtractRecords(
      [&seen](TRGZRecordType type, std::string_view name, uint32_t size, Stream& data) {
        // Prints the claimed size and the stream's real size side by side, so that a difference
        // between them would show.
        seen.push_back(std::string(1, static_cast<char>(type)) + " " + std::string(name) + " " +
                       std::to_string(size) + " " + std::to_string(data.Size()));
        return true;
      }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"d data 0 0", "f data\\a.txt 1 1", "d raw 0 0", "d x 0 0"}));
}

TEST_F(StorageRGZTest, ReadsOurFrameAndStandardGzipAlike) {
  const std::string content =
      FolderRecord("data") + FileRecord("data\\a.txt", "A") + FileRecord("big.bin", kLarge) + kEnd;
  const std::vector<Handed> expected = {File("data\\a.txt", "A"), File("big.bin", kLarge)};
  // Both containers must give the same files, also when the gzip header carries a name or when
  // more bytes follow the end of the compressed member.
  const std::vector<std::pair<std::string, std::string>> containers = {
      {"OurFrame", Frame(content)},
      {"OurFrameWithBytesAfterIt", Frame(content) + "junk"},
      {"StandardGzip", StandardGzip(content)},
      {"StandardGzipWithAName", StandardGzip(content, "patch.dat")},
      {"StandardGzipWithBytesAfterIt", StandardGzip(content) + "junk"},
  };
  for (const auto& [name, bytes] : containers) {
    SCOPED_TRACE(name);
    TStorageRGZ rgz;
    MemoryStream header(bytes);
    EXPECT_TRUE(rgz.CheckHeader(header, header.Size()));
    // Each round overwrites the same patch.rgz. That works because the reader is declared inside
    // the loop, so the one from the round before is already gone.
    ASSERT_TRUE(rgz.Open(WritePatch(bytes)));
    EXPECT_EQ(ExtractEverything(rgz), expected);
    EXPECT_EQ(rgz.LastError(), seSuccess) << rgz.ErrorText();
  }
}

TEST_F(StorageRGZTest, ACallbackThatSaysStopEndsTheWalk) {
  TStorageRGZ rgz;
  OpenContent(rgz, FileRecord("a", "1") + FileRecord("b", "2") + kEnd);
  std::vector<std::string> names;
  // Returns false on the first file, so "b" must not be offered. Stopping is the callback's choice
  // and leaves seSuccess, not an error, and the temporary file is removed on this path too.
  rgz.ExtractAll([&names](std::string_view name, uint32_t, TVaskFileFlag, bool, Stream&) {
    names.emplace_back(name);
    return false;
  });
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  EXPECT_EQ(rgz.LastError(), seSuccess);
  EXPECT_EQ(Tree(), std::vector<std::string>{"patch.rgz"});

  // The patch can be walked again.
  EXPECT_EQ(ExtractEverything(rgz).size(), 2u);
}

TEST_F(StorageRGZTest, TheTemporaryFileGoesAlsoWhenACallbackThrows) {
  TStorageRGZ rgz;
  OpenContent(rgz, FileRecord("a", "1") + kEnd);
  // A leftover under the temporary name must not get in the way: the walk replaces it and removes
  // its own file afterwards.
  dir_.Write("patch.rgz.temp", "stale file of an earlier run");
  // The exception has to pass through ExtractAll unchanged, with the cleanup done on the way out.
  // The lambda spells out its bool result because a body that just throws would be deduced as
  // void.
  EXPECT_THROW(rgz.ExtractAll([](std::string_view, uint32_t, TVaskFileFlag, bool, Stream&) -> bool {
    throw std::runtime_error("target failed");
  }),
               std::runtime_error);
  EXPECT_EQ(Tree(), std::vector<std::string>{"patch.rgz"});
}

TEST_F(StorageRGZTest, ATemporaryFileThatCannotBeCreatedIsReported) {
  TStorageRGZ rgz;
  OpenContent(rgz, FileRecord("a", "1") + kEnd);
  // A folder that is not empty takes the temporary name, so no file can be created there. The last
  // check makes sure that cleaning up does not delete what the reader did not make.
  std::filesystem::create_directories(dir_ / "patch.rgz.temp/in-the-way");
  EXPECT_TRUE(ExtractEverything(rgz).empty());
  EXPECT_EQ(rgz.LastError(), seOpenFailed);
  EXPECT_NE(rgz.ErrorText().find("patch.rgz.temp"), std::string::npos) << rgz.ErrorText();
  EXPECT_TRUE(DirectoryExists(dir_ / "patch.rgz.temp/in-the-way"));
}

#if defined(__linux__)
// A disk that fills while the content is inflated: the process may not
// write files beyond 64 KiB.
TEST_F(StorageRGZTest, ContentThatDoesNotFitOnTheDiskIsReported) {
  // The content is four times the limit, but 256 KiB of one letter compress to very little, so it
  // is the inflated temporary file that hits the limit and not the patch.
  const std::string content = FileRecord("big.bin", std::string(256 * 1024, 'b')) + kEnd;
  // Runs both containers, since each must report a failed write as such and not as damaged data.
  for (const std::string& patch : {Frame(content), StandardGzip(content)}) {
    TStorageRGZ rgz;
    ASSERT_TRUE(rgz.Open(WritePatch(patch)));
    std::vector<Handed> handed;
    {
      // The limit holds for this block alone, so the checks after it, and whatever gtest writes,
      // run without it.
      test::DiskFullAt disk(64 * 1024);
      handed = ExtractEverything(rgz);
    }

    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(StorageErrorName(rgz.LastError()), StorageErrorName(seOpenFailed));
    // The / binds tighter than the +, so the path is joined first and the text put in front of it.
    EXPECT_EQ(rgz.ErrorText(), "cannot write " + dir_ / "patch.rgz.temp");
    EXPECT_EQ(Tree(), std::vector<std::string>{"patch.rgz"});
  }
}
#endif

TEST_F(StorageRGZTest, ReadsAPatchFromAStreamItIsGiven) {
  TStorageRGZ rgz;
  // A null stream is refused with an error code; the same reader then takes a real stream.
  EXPECT_FALSE(rgz.OpenStream(nullptr, dir_ / "none.rgz"));
  EXPECT_EQ(rgz.LastError(), seInternalError);
  // The reader takes over the stream. No file called memory.rgz exists; the path serves as the
  // reported name and as the place for the temporary file.
  ASSERT_TRUE(rgz.OpenStream(std::make_unique<MemoryStream>(Frame(FileRecord("a", "1"))),
                             dir_ / "memory.rgz"));
  EXPECT_EQ(rgz.FileName(), dir_ / "memory.rgz");
  EXPECT_EQ(ExtractEverything(rgz), std::vector<Handed>{File("a", "1")});
  EXPECT_TRUE(Tree().empty());  // memory.rgz.temp came and went
}

TEST_F(StorageRGZTest, NothingOpenIsAnInvalidOperation) {
  TStorageRGZ rgz;
  // Walking without an open patch hands over nothing and sets an error, so a caller can tell it
  // from an empty patch.
  EXPECT_TRUE(ExtractEverything(rgz).empty());
  EXPECT_EQ(rgz.LastError(), seInvalidOperation);
}

// One damaged patch with the code and the message it must give. `text` is matched as a part, so a
// row can name just the piece that matters to it.
struct DamagedCase {
  std::string name;
  std::string patch;  // the whole file
  TStorageError error;
  std::string text;  // part of ErrorText()
  // The largest inflated size allowed. Rows that leave it out run with the reader's normal limit;
  // the two rows about the limit set 4096.
  uint64_t cap = TStorageRGZ::kMaxContentSize;
};

class RGZDamagedTest : public StorageRGZTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(RGZDamagedTest, IsRefusedBeforeAnythingIsHandedOver) {
  const DamagedCase& row = GetParam();
  TStorageRGZ rgz;
  rgz.SetMaxContentSize(row.cap);
  // Open succeeds even for an empty file or plain text; the damage is reported when the patch is
  // walked.
  ASSERT_TRUE(rgz.Open(WritePatch(row.patch)));
  // Many rows start with two sound files, and even those must not arrive. The whole content has to
  // be checked before the first callback, or a client could end up half patched.
  EXPECT_TRUE(ExtractEverything(rgz).empty());
  // Compares the names of the codes instead of the codes, so a failure prints something readable.
  EXPECT_EQ(StorageErrorName(rgz.LastError()), StorageErrorName(row.error));
  EXPECT_NE(rgz.ErrorText().find(row.text), std::string::npos) << rgz.ErrorText();
  EXPECT_EQ(Tree(), std::vector<std::string>{"patch.rgz"});
}

// Two sound records of 19 and 21 bytes. What a row appends therefore starts at content offset 40,
// the number expected in the first message.
const std::string kGood = FileRecord("good.txt", "good") + FileRecord("good2.txt", "good2");

// Changes one bit of the byte that lies `from_end` places from the end, with 1 for the last byte;
// it must be between 1 and the size. The gzip trailer is a four-byte CRC and then a four-byte
// length, so 8 hits the CRC and 4 the length.
std::string Flip(std::string bytes, size_t from_end) {
  bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x01);
  return bytes;
}

// The cuts follow from the record layout. UnterminatedFile("abc", "") has 9 bytes, so keeping 7
// leaves half of the size field; keeping 12 of the record with ten digits leaves 3 of its 10 data
// bytes. HugeClaimedSize claims 4294967295 bytes, which must not wrap round when compared with
// what is left. Octal escapes are used before letters because they end after three digits, while
// "\x0Aabc" would take in the letters as hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RGZDamagedTest,
    testing::Values(
        DamagedCase{"ZeroInsideName", Frame(kGood + "f" + std::string("\004a\0b\0", 5) + Le32(0)),
                    seDataCorrupt, "record at content offset 40: the name has a zero byte inside"},
        DamagedCase{"ZeroInsideUnterminatedName",
                    Frame(kGood + "f" + std::string("\003a\0b", 4) + Le32(0)), seDataCorrupt,
                    "the name has a zero byte inside"},
        DamagedCase{"NameLengthZero", Frame(kGood + "f" + std::string(1, '\0') + Le32(0)),
                    seDataCorrupt, "a file without a name"},
        DamagedCase{"EmptyFileName", Frame(std::string("f\x01\0", 3) + Le32(0) + kEnd),
                    seDataCorrupt, "a file without a name"},
        DamagedCase{"NameRunsPastContent", Frame(kGood + "f\012abc"), seDataCorrupt,
                    "the name runs past the end of the content"},
        DamagedCase{"TypeByteAtTheEnd", Frame(kGood + "f"), seDataCorrupt,
                    "the name runs past the end of the content"},
        DamagedCase{"FolderNameRunsPastContent", Frame(kGood + "d\011ab"), seDataCorrupt,
                    "the name runs past the end of the content"},
        DamagedCase{"UnterminatedNameRunsPastContent", Frame(kGood + "f\003ab"), seDataCorrupt,
                    "the name runs past the end of the content"},
        DamagedCase{"UnterminatedNameWithoutSize",
                    Frame(kGood + UnterminatedFile("abc", "").substr(0, 7)), seDataCorrupt,
                    "the size runs past the end of the content"},
        DamagedCase{"UnterminatedNameDataCutShort",
                    Frame(kGood + UnterminatedFile("abc", "0123456789").substr(0, 12)),
                    seDataCorrupt, "10 bytes of data run past the end of the content"},
        DamagedCase{"SizeFieldCutShort", Frame(kGood + FileRecord("x", "").substr(0, 5)),
                    seDataCorrupt, "the size runs past the end of the content"},
        DamagedCase{"DataRunsPastContent",
                    Frame(kGood + FileRecord("x", std::string(1000, 'x')).substr(0, 500)),
                    seDataCorrupt, "1000 bytes of data run past the end of the content"},
        DamagedCase{"HugeClaimedSize", Frame(kGood + "f\x02x" + std::string(1, '\0') + Le32(~0u)),
                    seDataCorrupt, "4294967295 bytes of data run past the end of the content"},
        DamagedCase{"CrcMismatch", Flip(Frame(kGood + kEnd), 8), seDataCorrupt, "kCrcMismatch"},
        DamagedCase{"LengthMismatch", Flip(Frame(kGood + kEnd), 4), seDataCorrupt,
                    "kLengthMismatch"},
        DamagedCase{"TrailerCutShort",
                    Frame(kGood + kEnd).substr(0, Frame(kGood + kEnd).size() - 3), seDataCorrupt,
                    "kShortTrailer"},
        DamagedCase{"BodyCutShort", Frame(kGood + kEnd).substr(0, 20), seDataCorrupt,
                    "damaged compressed data (as a zlib body: buffer error; as a gzip member: "},
        DamagedCase{"GzipCrcMismatch", Flip(StandardGzip(kGood + kEnd), 8), seDataCorrupt,
                    "as a gzip member: incorrect data check"},
        DamagedCase{"GzipLengthMismatch", Flip(StandardGzip(kGood + kEnd), 4), seDataCorrupt,
                    "as a gzip member: incorrect length check"},
        DamagedCase{"GzipCutShort",
                    StandardGzip(kGood + kEnd).substr(0, StandardGzip(kGood + kEnd).size() - 5),
                    seDataCorrupt, "as a gzip member: unexpected end of file"},
        DamagedCase{"GzipLargerThanAllowed",
                    StandardGzip(FileRecord("zeros", std::string(100000, '\0'))), seDataCorrupt,
                    "inflates to more than 4096 bytes", 4096},
        DamagedCase{"HeaderOnly", Frame(kGood + kEnd).substr(0, 10), seDataCorrupt, "kNoBody"},
        DamagedCase{"NotAFrame", "plain text, no frame at all", seDataCorrupt, "kBadHeader"},
        DamagedCase{"EmptyFile", "", seDataCorrupt, "kShortHeader"},
        DamagedCase{"LargerThanAllowed", Frame(FileRecord("zeros", std::string(100000, '\0'))),
                    seDataCorrupt, "inflates to more than 4096 bytes", 4096}),
    test::CaseName());

// Real patches made by other tools.
std::string FixturePath(const std::string& name) {
  return std::string(VASK_REAL_FIXTURES_DIR) + "/" + name;
}

// Switches the code page for one scope and sets it to 0 on the way out, also when a failed ASSERT
// leaves the test early. The setting would otherwise carry over into later tests.
struct CodePage949 {
  CodePage949() { SetAnsiCodePage(949); }
  ~CodePage949() { SetAnsiCodePage(0); }
};

class RGZRealPatchTest : public StorageRGZTest {
 protected:
  void SetUp() override {
    if (!DirectoryExists(VASK_REAL_FIXTURES_DIR)) {
      // A skip in SetUp keeps the test body from running, so a machine without the real patches
      // reports these tests as skipped and not as failed.
      GTEST_SKIP() << "no real archives at " << VASK_REAL_FIXTURES_DIR;
    }
  }
  // A copy beside which the temporary file may be written.
  std::string Copy(const std::string& name) {
    // The check reports a file that cannot be read but does not stop here, so the return below
    // takes the value just when there is one and writes an empty patch otherwise.
    auto bytes = ReadWholeFile(FixturePath(name));
    EXPECT_TRUE(bytes) << bytes.message();
    return WritePatch(bytes.ok() ? bytes.value() : std::string(), name);
  }
  // Turns each record into type, name and size with tabs between them, a separator that the
  // expected names do not contain.
  std::vector<std::string> Records(TStorageRGZ& rgz) {
    std::vector<std::string> records;
    EXPECT_TRUE(rgz.ExtractRecords([&records](TRGZRecordType type, std::string_view name,
                                              uint32_t size, Stream&) {
      records.push_back(std::string(1, static_cast<char>(type)) + "\t" + std::string(name) + "\t" +
                        std::to_string(size));
      return true;
    })) << rgz.ErrorText();
    return records;
  }
  // Applies the patch to a client folder as the storage manager does.
  std::vector<Handed> Apply(TStorageRGZ& rgz, TStorageFile& client) {
    std::vector<Handed> handed;
    rgz.ExtractAll(
        [&](std::string_view name, uint32_t size, TVaskFileFlag flag, bool raw, Stream& data) {
          std::string bytes;
          EXPECT_TRUE(data.ReadRest(bytes));
          // ReadRest has left the stream at its end, so it goes back to the start before the
          // client gets it.
          data.SetPosition(0);
          handed.push_back({std::string(name), size, flag, raw, bytes});
          EXPECT_TRUE(client.Add(name, data)) << StorageErrorName(client.LastError());
          return true;
        });
    EXPECT_EQ(rgz.LastError(), seSuccess) << rgz.ErrorText();
    return handed;
  }
};

TEST_F(RGZRealPatchTest, OfficialPatchWithAnEmptyFile) {
  TStorageRGZ rgz;
  ASSERT_TRUE(rgz.Open(Copy("grflib-2011-9-9data_gm.rgz")));
  // Records and Apply each walk the whole patch with the same open reader, so a walk must leave it
  // ready for another.
  EXPECT_EQ(Records(rgz), (std::vector<std::string>{"d\tdata\t0", "f\tdata\\UserKeys.lua\t0"}));

  TStorageFile client(nullptr, dir_ / "client");
  EXPECT_EQ(Apply(rgz, client), std::vector<Handed>{File("data\\UserKeys.lua", "")});
  // An empty file still has to be created in the client folder, and its parent folder with it.
  EXPECT_TRUE(FileExists(dir_ / "client/data/UserKeys.lua"));
  EXPECT_EQ(dir_.Read("client/data/UserKeys.lua"), "");
}

TEST_F(RGZRealPatchTest, PatchWithFoldersAndAKoreanName) {
  // Must be in place before the patch is applied, since the name on disk is converted from this
  // code page.
  const CodePage949 korean;
  // Ten bytes for five characters, two bytes each, and then the extension. The reader hands these
  // bytes over as they are.
  const std::string korean_name("\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4.txt");  // CP949
  TStorageRGZ rgz;
  ASSERT_TRUE(rgz.Open(Copy("raglite-test.rgz")));
  EXPECT_EQ(Records(rgz),
            (std::vector<std::string>{"d\tsubdirectory\t0", "f\tsubdirectory\\hello.txt\t78",
                                      "f\thello-grf.txt\t62", "f\tUPPERCASE.PNG\t189",
                                      "f\t" + korean_name + "\t18"}));
  // Five records but four files: the folder is not counted.
  EXPECT_EQ(rgz.FileCount(), 4u);

  TStorageFile client(nullptr, dir_ / "client");
  const std::vector<Handed> handed = Apply(rgz, client);
  // Stops here on a wrong count, because the loop below indexes `handed` by position.
  ASSERT_EQ(handed.size(), 4u);
  // On disk the name is the native (UTF-8) form of the CP949 bytes.
  const std::vector<std::pair<std::string, std::string>> on_disk = {
      {"subdirectory/hello.txt", "subdirectory\\hello.txt"},
      {"hello-grf.txt", "hello-grf.txt"},
      {"UPPERCASE.PNG", "UPPERCASE.PNG"},
      {"\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94.txt", korean_name}};
  // The pairs stand in record order, so index i is the same file in both lists. The name handed
  // over keeps the patch's backslash and bytes, while the file is looked up under its native path.
  for (size_t i = 0; i < on_disk.size(); ++i) {
    SCOPED_TRACE(on_disk[i].second);
    EXPECT_EQ(handed[i].name, on_disk[i].second);
    EXPECT_EQ(handed[i].data.size(), handed[i].size);
    EXPECT_EQ(dir_.Read("client/" + on_disk[i].first), handed[i].data);
  }
  // The order is by byte value: capitals before small letters, and the UTF-8 name after the ASCII
  // ones. The full listing also shows that no temporary file stayed behind.
  EXPECT_EQ(Tree(), (std::vector<std::string>{
                        "client", "client/UPPERCASE.PNG", "client/hello-grf.txt",
                        "client/subdirectory", "client/subdirectory/hello.txt",
                        "client/\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94.txt",
                        "raglite-test.rgz"}));
}

// --- writing --------------------------------------------------------------

struct Record {
  // Unlike Handed, this keeps the record type, so folders and files can be compared in one list.
  char type;
  std::string name;
  std::string data;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "{" << r.type << ", " << r.name << ", " << r.data.size() << " bytes}";
}

// Every record of the patch at `path`, read back by the patcher's reader.
std::vector<Record> ReadBack(const std::string& path) {
  TStorageRGZ rgz;
  EXPECT_TRUE(rgz.Open(path)) << rgz.ErrorText();
  std::vector<Record> records;
  EXPECT_TRUE(rgz.ExtractRecords([&records](TRGZRecordType type, std::string_view name,
                                            uint32_t size, Stream& data) {
    std::string bytes;
    EXPECT_TRUE(data.ReadRest(bytes));
    // The size given to the callback must match the bytes that can really be read from its stream.
    EXPECT_EQ(bytes.size(), size);
    records.push_back({static_cast<char>(type), std::string(name), bytes});
    return true;
  })) << rgz.ErrorText();
  return records;
}

TEST_F(StorageRGZTest, WriterRecordsReadBackInTheOrderTheyWereAdded) {
  std::string large(100000, '\0');  // several blocks, compressible and not
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  dir_.Write("in/large.bin", large);

  const std::string path = dir_ / "made.rgz";
  auto created = TRGZWriter::Create(path);
  ASSERT_TRUE(created) << created.message();
  // `created` holds a pointer to the writer, hence the two stars. The reference is good for as
  // long as `created` lives.
  TRGZWriter& writer = **created;
  MemoryStream binary_data(binary);
  // Moves the stream off its start, so a writer that copied from the current position would lose
  // the first three bytes and fail the comparison below.
  ASSERT_TRUE(binary_data.SetPosition(3));  // written from its start all the same
  MemoryStream nothing;
  // Braces evaluate their elements from left to right, so the records are added in the order
  // written here. All five calls have run before the loop checks the first status.
  for (const Status& status :
       {writer.AddFolder("data"), writer.AddFolder("data\\sub"),
        writer.AddFile("data\\sub\\bin.dat", binary_data), writer.AddFile("empty.txt", nothing),
        writer.AddFile("data\\large.bin", dir_ / "in/large.bin")}) {
    ASSERT_TRUE(status) << status.message();
  }
  EXPECT_FALSE(FileExists(path)) << "the patch appears only when it is finished";
  const Status finished = writer.Finish();
  ASSERT_TRUE(finished) << finished.message();
  EXPECT_FALSE(writer.AddFolder("late")) << "nothing after Finish";

  // A standard gzip member: raw deflate, no name, time 0, as the game's own.
  const std::string bytes = dir_.Read("made.rgz");
  // The two magic bytes, 8 for deflate, no flags and a time of four zero bytes. With no time or
  // name in the header, these bytes do not vary from run to run.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x1F\x8B\x08\0\0\0\0\0", 8));
  EXPECT_EQ(ReadBack(path), (std::vector<Record>{{'d', "data", ""},
                                                 {'d', "data\\sub", ""},
                                                 {'f', "data\\sub\\bin.dat", binary},
                                                 {'f', "empty.txt", ""},
                                                 {'f', "data\\large.bin", large}}));
  // Finish must leave no working file beside the patch.
  EXPECT_FALSE(FileExists(path + ".content"));
}

// The refusals come first and the sound records after them on the same writer. The read back shows
// just the sound ones, so a refused call neither writes part of a record nor spoils the writer.
TEST_F(StorageRGZTest, WriterRefusesWhatTheReaderWouldRefuse) {
  const std::string path = dir_ / "made.rgz";
  auto created = TRGZWriter::Create(path);
  ASSERT_TRUE(created) << created.message();
  TRGZWriter& writer = **created;
  MemoryStream data("x");
  EXPECT_EQ(writer.AddFile("", data).message(), path + ": a file record needs a name");
  // With its terminating zero this name would need a length of 256, which one byte cannot hold;
  // 254 is the longest that fits.
  EXPECT_EQ(writer.AddFolder(std::string(255, 'n')).message(),
            path + ": \"" + std::string(255, 'n') + "\" is longer than 254 bytes");
  // A zero inside a file name is what the reader refuses as corrupt, so it must not get into a
  // patch.
  EXPECT_FALSE(writer.AddFile(std::string("a\0b", 3), data));
  EXPECT_FALSE(writer.AddFile("missing", dir_ / "missing.txt"));
  // The longest name that fits, and a folder of no name, are sound.
  ASSERT_TRUE(writer.AddFile(std::string(254, 'n'), data));
  ASSERT_TRUE(writer.AddFolder(""));
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(ReadBack(path),
            (std::vector<Record>{{'f', std::string(254, 'n'), "x"}, {'d', "", ""}}));
}

TEST_F(StorageRGZTest, AnUnfinishedWriterLeavesNoFileAndAnOlderPatchAsItWas) {
  dir_.Write("made.rgz", "an older patch");
  {
    // The writer goes out of scope without Finish. Its destructor has to remove what it had
    // written so far and leave the file at the target path alone, so a build that breaks off does
    // not cost the older patch.
    auto created = TRGZWriter::Create(dir_ / "made.rgz");
    ASSERT_TRUE(created) << created.message();
    ASSERT_TRUE((*created)->AddFolder("data"));
  }
  EXPECT_EQ(Tree(), std::vector<std::string>{"made.rgz"});
  EXPECT_EQ(dir_.Read("made.rgz"), "an older patch");
}

}  // namespace
}  // namespace vask
