// The client folder as a patch target: files written and deleted under a
// real folder and read back from disk; writes that cannot go through fail
// with their code and leave the old file and no temporary file behind.
#include "storage/storage_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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

// A stream that claims `size` bytes but fails after `good` of them, like a
// source file whose disk gives up half way.
class BrokenStream final : public Stream {
 public:
  // size is what Size() reports and good is where reading stops. With 200000 and 150000, a reader
  // gets 150000 bytes and then zero, as at an ordinary end of file, and can notice the gap only by
  // comparing with Size().
  BrokenStream(int64_t size, int64_t good) : size_(size), good_(good) {}
  size_t Read(void* buffer, size_t count) override {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(count), good_ - position_);
    // Covers both a stream that has used up its good bytes and one whose position was moved past
    // them, where n is negative and must not reach memset as a huge size.
    if (n <= 0) return 0;
    std::memset(buffer, 'b', static_cast<size_t>(n));
    position_ += n;
    return static_cast<size_t>(n);
  }
  size_t Write(const void*, size_t) override { return 0; }
  // An offset from the beginning is used as it is, and no range is checked, so a position outside
  // the stream is accepted and Read has to cope with it.
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    if (origin == SeekOrigin::kCurrent) offset += position_;
    if (origin == SeekOrigin::kEnd) offset += size_;
    position_ = offset;
    return position_;
  }
  int64_t Size() override { return size_; }
  bool SetSize(int64_t) override { return false; }

 private:
  int64_t size_;
  int64_t good_;
  int64_t position_ = 0;
};

class StorageFileTest : public testing::Test {
 protected:
  // The stream is destroyed on return, so the storage must have taken the bytes by then, even when
  // the file itself is completed only at Save.
  bool Add(const std::string& name, const std::string& bytes) {
    MemoryStream data(bytes);
    return storage_.Add(name, data);
  }
  // stored holds the zlib bytes and size is the length stated for the unpacked contents. The two
  // are passed separately so that tests can make them disagree.
  bool AddRaw(const std::string& name, const std::string& stored, uint32_t size) {
    MemoryStream data(stored);
    return storage_.AddRaw(name, data, size);
  }
  std::string Client(const std::string& relative) const { return dir_ / ("client/" + relative); }
  std::string ReadClient(const std::string& relative) const {
    return dir_.Read("client/" + relative);
  }
  // Every path below the temporary folder, relative to it, sorted.
  std::vector<std::string> Tree() const {
    // Covers the whole temporary folder and not just the client folder, so files written outside
    // it or left behind under a temporary name show up. Paths are sorted because directory
    // iteration has no fixed order, and use forward slashes on every platform.
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      paths.push_back(std::filesystem::relative(entry.path(), dir_.path()).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  test::TempDir dir_;
  // Declared after dir_ because its initializer uses the path. Members are destroyed in reverse
  // order, so the storage also goes before the folder object does.
  TStorageFile storage_{nullptr, dir_ / "client"};
};

TEST_F(StorageFileTest, WritesFilesAndCreatesTheirFolders) {
  struct Row {
    std::string name;
    std::string on_disk;
  };
  // Both kinds of slash separate folders and may be mixed in one name. Two dots inside a longer
  // part, as in a..b, or a leading dot do not make it a step to the parent folder.
  const std::vector<Row> rows = {
      {"top.txt", "top.txt"},
      {"data\\sub\\new.txt", "data/sub/new.txt"},
      {"data/sub\\x.txt", "data/sub/x.txt"},
      {"data\\a..b\\.hidden", "data/a..b/.hidden"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The explicit length keeps the zero byte in the string, so contents cut at a zero or changed
    // as text would not compare equal.
    const std::string bytes = "contents of " + row.name + std::string("\0\xFF", 2);
    ASSERT_TRUE(Add(row.name, bytes)) << StorageErrorName(storage_.LastError());
    EXPECT_EQ(ReadClient(row.on_disk), bytes);
  }
  EXPECT_EQ(Tree(), (std::vector<std::string>{"client", "client/data", "client/data/a..b",
                                              "client/data/a..b/.hidden", "client/data/sub",
                                              "client/data/sub/new.txt", "client/data/sub/x.txt",
                                              "client/top.txt"}));
}

TEST_F(StorageFileTest, ReplacesAnUnlockedFileWithTheWholeStream) {
  // The old file is far longer than the new one, so overwriting it in place without cutting it
  // would leave a tail of old bytes.
  dir_.Write("client/data/a.txt", std::string(100000, 'o'));
  MemoryStream data("new");
  data.Seek(0, SeekOrigin::kEnd);  // written from its start all the same
  ASSERT_TRUE(storage_.Add("data\\a.txt", data));
  EXPECT_EQ(ReadClient("data/a.txt"), "new");

  ASSERT_TRUE(Add("data\\a.txt", ""));
  // An empty stream must produce an empty file, so existence is checked apart from the contents.
  EXPECT_TRUE(FileExists(Client("data/a.txt")));
  EXPECT_EQ(ReadClient("data/a.txt"), "");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"client", "client/data", "client/data/a.txt"}));
}

TEST_F(StorageFileTest, AddsADiskFileByLocation) {
  dir_.Write("source.bin", "from disk");
  EXPECT_TRUE(storage_.Add("data\\copy.bin", dir_ / "source.bin"));
  EXPECT_EQ(ReadClient("data/copy.bin"), "from disk");

  EXPECT_FALSE(storage_.Add("data\\none.bin", dir_ / "missing.bin"));
  EXPECT_EQ(storage_.LastError(), seFileNotFound);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(FileExists(Client("data/none.bin")));
}

struct WriteFailure {
  std::string name;
  // Prepares the client folder; may return an object to keep alive (a lock).
  std::function<std::unique_ptr<FileStream>(const test::TempDir&)> setup;
  std::function<bool(TStorageFile&)> write;  // the failing call
  TStorageError error;
  // Usually the target itself, but when a folder or a file blocks the path it names the thing in
  // the way, which must survive as well.
  std::string kept_path;  // relative to the temporary folder
  std::string kept_bytes;
};

// The old contents are written first, since the exclusive handle would get in the way afterwards.
// A failed open is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value, and null is returned in place of a missing stream.
std::unique_ptr<FileStream> Hold(const test::TempDir& dir, FileAccess access) {
  dir.Write("client/data/a.txt", "old");
  auto held = FileStream::Open(dir / "client/data/a.txt", access, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  EXPECT_TRUE(held) << held.message();
  return held ? std::move(held).value() : nullptr;
}

bool AddNew(TStorageFile& storage) {
  MemoryStream data("new");
  return storage.Add("data\\a.txt", data);
}

class StorageFileWriteFailureTest : public testing::TestWithParam<WriteFailure> {};

TEST_P(StorageFileWriteFailureTest, FailsWithItsCodeAndKeepsTheOldFile) {
  const WriteFailure& row = GetParam();
  test::TempDir dir;
  std::filesystem::create_directories(dir / "client");
  // Setup comes before the storage is created, so the storage meets the obstacle from the start.
  std::unique_ptr<FileStream> lock = row.setup(dir);
  TStorageFile storage(nullptr, dir / "client");

  EXPECT_FALSE(row.write(storage));
  // Names are compared in place of the codes so that a failure prints something readable.
  EXPECT_EQ(StorageErrorName(storage.LastError()), StorageErrorName(row.error));
  lock.reset();  // Windows lets nobody read a file held exclusively
  EXPECT_EQ(dir.Read(row.kept_path), row.kept_bytes);
  EXPECT_FALSE(FileExists(dir / "client/data/a.txt.vasknew"));
}

// The cases fall into three groups by code: a target held open gives seFileInUse, a wrong kind of
// entry on the path gives seOpenFailed, and source bytes that run short or cannot be unpacked give
// seDataCorrupt.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageFileWriteFailureTest,
    testing::Values(
        WriteFailure{"HeldForReadingByAnExclusiveHandle",
                     [](const test::TempDir& dir) { return Hold(dir, FileAccess::kRead); }, AddNew,
                     seFileInUse, "client/data/a.txt", "old"},
        WriteFailure{"HeldForWritingByAnExclusiveHandle",
                     [](const test::TempDir& dir) { return Hold(dir, FileAccess::kReadWrite); },
                     AddNew, seFileInUse, "client/data/a.txt", "old"},
        WriteFailure{"HeldWhileAddRawInflates",
                     [](const test::TempDir& dir) { return Hold(dir, FileAccess::kRead); },
                     [](TStorageFile& storage) {
                       MemoryStream data(Compress("new"));
                       // The data is valid and 3 is the true length of the unpacked text, so the
                       // lock is the only reason left for a failure.
                       return storage.AddRaw("data\\a.txt", data, 3);
                     },
                     seFileInUse, "client/data/a.txt", "old"},
        WriteFailure{"DirectoryWhereTheFileGoes",
                     [](const test::TempDir& dir) {
                       std::filesystem::create_directories(dir / "client/data/a.txt");
                       // The file inside makes the folder non-empty and shows that it was neither
                       // removed nor replaced.
                       dir.Write("client/data/a.txt/inside", "kept");
                       return std::unique_ptr<FileStream>();
                     },
                     AddNew, seOpenFailed, "client/data/a.txt/inside", "kept"},
        WriteFailure{"FileWhereAFolderGoes",
                     [](const test::TempDir& dir) {
                       // With a file named data, the folder needed for a.txt cannot be created, so
                       // the write fails before there is a target to open.
                       dir.Write("client/data", "a file, not a folder");
                       return std::unique_ptr<FileStream>();
                     },
                     AddNew, seOpenFailed, "client/data", "a file, not a folder"},
        WriteFailure{"SourceFailsHalfWay",
                     [](const test::TempDir& dir) {
                       dir.Write("client/data/a.txt", "old");
                       return std::unique_ptr<FileStream>();
                     },
                     [](TStorageFile& storage) {
                       // The source stops after 150000 of the 200000 bytes it claims. Part of the
                       // new contents may already be written by then, yet the old file must
                       // remain.
                       BrokenStream data(200000, 150000);
                       return storage.Add("data\\a.txt", data);
                     },
                     seDataCorrupt, "client/data/a.txt", "old"},
        WriteFailure{"StoredBytesAreNotZlib",
                     [](const test::TempDir& dir) {
                       dir.Write("client/data/a.txt", "old");
                       return std::unique_ptr<FileStream>();
                     },
                     [](TStorageFile& storage) {
                       MemoryStream data("plain text, not zlib");
                       // 20 is exactly the length of the text, so a check of sizes alone would not
                       // refuse it.
                       return storage.AddRaw("data\\a.txt", data, 20);
                     },
                     seDataCorrupt, "client/data/a.txt", "old"}),
    test::CaseName());

#if defined(__linux__)
// A disk that fills: the process may not write files beyond 64 KiB.
TEST_F(StorageFileTest, AWriteThatRunsOutOfRoomKeepsTheOldFile) {
  dir_.Write("client/data/a.txt", "old");
  bool added = false;
  bool raw_added = false;
  {
    // The limit ends with this scope. Results are only stored inside it and checked afterwards, so
    // the checks do not run under the limit.
    test::DiskFullAt disk(64 * 1024);
    added = Add("data\\a.txt", std::string(256 * 1024, 'n'));
    // The compressed bytes are small, but the unpacked file is 262144 bytes and passes the limit
    // of 65536, so room runs out while inflating.
    raw_added = AddRaw("data\\a.txt", Compress(std::string(256 * 1024, 'r')), 256 * 1024);
  }

  EXPECT_FALSE(added);
  EXPECT_FALSE(raw_added);
  EXPECT_EQ(StorageErrorName(storage_.LastError()), StorageErrorName(seOpenFailed));
  EXPECT_EQ(ReadClient("data/a.txt"), "old");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"client", "client/data", "client/data/a.txt"}));
}
#endif

TEST_F(StorageFileTest, AddRawInflatesIntoTheFile) {
  const std::string text(70000, 'z');
  struct Row {
    std::string name;
    std::string stored;
    uint32_t size;
    bool ok;
    std::string expected;  // when ok
  };
  // The stated size is an upper bound: 100 for three bytes is accepted, while 69999 for 70000
  // bytes is refused. Bytes after the end of the zlib stream are ignored. No stored bytes at all
  // mean an empty file, but only when the stated size is 0.
  const std::vector<Row> rows = {
      {"Valid", Compress(text), 70000, true, text},
      {"StatedSizeLarger", Compress("abc"), 100, true, "abc"},
      {"BytesAfterTheStream", Compress("abc") + "tail", 3, true, "abc"},
      {"EmptyFileKeptAsNoData", "", 0, true, ""},
      {"EmptyZlibStream", Compress(""), 0, true, ""},
      {"InflatesBeyondStatedSize", Compress(text), 69999, false, ""},
      {"Truncated", Compress(text).substr(0, 20), 70000, false, ""},
      {"NoDataForNonEmptyFile", "", 5, false, ""},
      {"NotZlib", "plain", 5, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own file name, so a refused row cannot find a file left by an earlier one.
    const std::string name = "raw\\" + row.name + ".bin";
    EXPECT_EQ(AddRaw(name, row.stored, row.size), row.ok);
    if (row.ok) {
      EXPECT_EQ(ReadClient("raw/" + row.name + ".bin"), row.expected);
    } else {
      EXPECT_EQ(storage_.LastError(), seDataCorrupt);
      EXPECT_FALSE(FileExists(Client("raw/" + row.name + ".bin")));
      EXPECT_FALSE(FileExists(Client("raw/" + row.name + ".bin.vasknew")));
    }
  }
}

TEST_F(StorageFileTest, RefusesNamesThatLeaveTheClientFolder) {
  // Both files exist so that a name that got through would do visible damage: Add would replace
  // the contents and Delete would remove the file.
  dir_.Write("outside.txt", "outside");
  dir_.Write("client/data/inside.txt", "inside");
  // Covers steps to the parent with either slash, absolute paths, a network share, drive letters
  // with and without a slash, and names without a file part. The last is 17 bytes with a zero
  // after the first 15, so a system call that stops at the zero would act on the existing
  // inside.txt.
  const std::vector<std::string> names = {"..\\outside.txt",
                                          "data\\..\\..\\outside.txt",
                                          "data/../../outside.txt",
                                          "..",
                                          "\\outside.txt",
                                          "/outside.txt",
                                          dir_ / "outside.txt",
                                          "\\\\server\\share\\x.txt",
                                          "C:\\outside.txt",
                                          "c:outside.txt",
                                          "",
                                          "data\\",
                                          std::string("data\\inside.txt\0x", 17)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    {
      // Every call gets a fresh storage because a code once set stays, and one left by the
      // previous call would satisfy the check.
      TStorageFile storage(nullptr, dir_ / "client");
      MemoryStream data("evil");
      EXPECT_FALSE(storage.Add(name, data));
      EXPECT_EQ(storage.LastError(), seInvalidOperation);
    }
    {
      TStorageFile storage(nullptr, dir_ / "client");
      MemoryStream data(Compress("evil"));
      // The stored bytes are valid and the size is right, so the name is the only thing to refuse.
      EXPECT_FALSE(storage.AddRaw(name, data, 4));
      EXPECT_EQ(storage.LastError(), seInvalidOperation);
    }
    {
      TStorageFile storage(nullptr, dir_ / "client");
      EXPECT_FALSE(storage.Delete(name));
      EXPECT_EQ(storage.LastError(), seInvalidOperation);
    }
  }
  EXPECT_EQ(dir_.Read("outside.txt"), "outside");
  EXPECT_EQ(ReadClient("data/inside.txt"), "inside");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"client", "client/data", "client/data/inside.txt",
                                              "outside.txt"}));
}

TEST_F(StorageFileTest, DeleteRemovesFilesAndTellsAbsentFromFailed) {
  dir_.Write("client/data/a.txt", "a");
  dir_.Write("client/data/held.txt", "held");
  std::filesystem::create_directories(Client("data/folder"));

  EXPECT_TRUE(storage_.Delete("data\\a.txt"));
  EXPECT_FALSE(FileExists(Client("data/a.txt")));
  EXPECT_TRUE(DirectoryExists(Client("data")));  // folders stay

  EXPECT_FALSE(storage_.Delete("data\\a.txt"));
  EXPECT_EQ(storage_.LastError(), seFileNotFound);
  // Here the parent folder is missing too, and that still counts as an absent file, not as a
  // failed deletion.
  EXPECT_FALSE(storage_.Delete("data/missing\\deeper.txt"));
  EXPECT_EQ(storage_.LastError(), seFileNotFound);
  // A folder is not a file to delete, so it is reported as not found and stays, although something
  // of that name exists.
  EXPECT_FALSE(storage_.Delete("data\\folder"));
  EXPECT_EQ(storage_.LastError(), seFileNotFound);
  EXPECT_TRUE(DirectoryExists(Client("data/folder")));

  auto held = FileStream::Open(Client("data/held.txt"), FileAccess::kRead, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  ASSERT_TRUE(held) << held.message();
  // The file exists but cannot be removed while held, so the code has to differ from the one for
  // an absent file.
  EXPECT_FALSE(storage_.Delete("data\\held.txt"));
  EXPECT_EQ(storage_.LastError(), seFileInUse);
  held->reset();
  EXPECT_EQ(ReadClient("data/held.txt"), "held");
}

TEST_F(StorageFileTest, IsATargetOnly) {
  // The folder in this path does not exist and Open still succeeds, so the argument is not used to
  // find a file.
  EXPECT_TRUE(storage_.Open(dir_ / "no/such/folder/data.grf"));
  EXPECT_TRUE(storage_.Save());
  EXPECT_EQ(storage_.TargetType(), dtFile);
  MemoryStream gzip(std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12));
  EXPECT_FALSE(storage_.CheckHeader(gzip, gzip.Size()));

  // ExtractAll returns nothing, so the flag and LastError are the only ways to see that it handed
  // out no file.
  bool called = false;
  storage_.ExtractAll([&called](std::string_view, uint32_t, TVaskFileFlag, bool, Stream&) {
    called = true;
    return true;
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(storage_.LastError(), seInvalidOperation);
  // A later success does not reset the code.
  EXPECT_TRUE(Add("x.txt", "x"));
  EXPECT_EQ(storage_.LastError(), seInvalidOperation);
}

// Between Open and Save files are completed in batches; what a patch sees
// must not change: a name written twice keeps its last contents, a name
// written and deleted is gone, and a write that fails keeps those before it.
TEST_F(StorageFileTest, BatchesBetweenOpenAndSaveEndAsSingleWritesWould) {
  // Creates f0, f3 and so on up to f297, which makes 100 old files among the 300 names written
  // below.
  for (int i = 0; i < 300; i += 3) dir_.Write("client/data/f" + std::to_string(i), "old");
  dir_.Write("client/data/Twice.txt", "old");
  ASSERT_TRUE(storage_.Open(""));
  // More files than one batch holds, every third replacing an old one.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(Add("data\\f" + std::to_string(i), "new " + std::to_string(i)));
  }
  ASSERT_TRUE(Add("data\\twice.txt", "first"));
  // Differs from the line above only in case, and from Twice.txt on disk as well. All of them must
  // reach the one existing file, which keeps its spelling and ends up holding the last contents.
  ASSERT_TRUE(Add("DATA\\TWICE.TXT", "second"));
  ASSERT_TRUE(Add("data\\gone.txt", "written"));
  // Delete has to find a file that was written a moment ago and may still be waiting for its batch
  // to be completed.
  ASSERT_TRUE(storage_.Delete("data\\gone.txt"));
  ASSERT_TRUE(Add("data\\kept.txt", "kept"));
  auto held = FileStream::Open(Client("data/f0"), FileAccess::kRead, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  ASSERT_TRUE(held) << held.message();
  // The refusal concerns this write alone. The earlier write to f0 stands, and the file reads "new
  // 0" at the end.
  EXPECT_FALSE(Add("data\\f0", "refused"));
  EXPECT_EQ(storage_.LastError(), seFileInUse);
  held->reset();
  ASSERT_TRUE(storage_.Save()) << storage_.ErrorText();
  storage_.Close();

  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(ReadClient("data/f" + std::to_string(i)), "new " + std::to_string(i));
  EXPECT_EQ(ReadClient("data/Twice.txt"), "second");
  EXPECT_EQ(ReadClient("data/kept.txt"), "kept");
  EXPECT_FALSE(FileExists(Client("data/gone.txt")));
  const std::vector<std::string> tree = Tree();
  // That is 304 paths: two folders, f0 to f299, Twice.txt and kept.txt. A second file for the
  // other spelling, or a surviving gone.txt, would raise the number.
  EXPECT_EQ(tree.size(), 2 + 300 + 2u);  // client, client/data, the files
  for (const std::string& path : tree) EXPECT_EQ(path.find(".vasknew"), std::string::npos) << path;
}

TEST_F(StorageFileTest, CloseWithoutSaveKeepsTheOldFilesOfAnUnfinishedBatch) {
  dir_.Write("client/data/a.txt", "old");
  ASSERT_TRUE(storage_.Open(""));
  ASSERT_TRUE(Add("data\\a.txt", "new"));
  ASSERT_TRUE(Add("data\\b.txt", "new"));
  // Two files are fewer than a batch holds, so both are still unfinished here. Closing drops them:
  // a.txt keeps its old contents and b.txt never appears, not even under a temporary name.
  storage_.Close();
  EXPECT_EQ(ReadClient("data/a.txt"), "old");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"client", "client/data", "client/data/a.txt"}));
}

TEST_F(StorageFileTest, ClientFolderGetsItsSeparator) {
  TStorageFile storage(nullptr, dir_ / "client");
  // The folder was passed without a slash at the end and is reported with one.
  EXPECT_EQ(storage.ClientFolder(), dir_ / "client/");
  MemoryStream data("named folder");
  ASSERT_TRUE(storage.Add("data\\d.txt", data));
  EXPECT_EQ(ReadClient("data/d.txt"), "named folder");
}

}  // namespace
}  // namespace vask
