#include "platform/file.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct OpenMode {
  FileAccess access;
  FileShare share;
};

struct SharingCase {
  const char* name;
  OpenMode holder;
  OpenMode second;
  bool second_opens;
};

class FileSharingTest : public testing::TestWithParam<SharingCase> {};

TEST_P(FileSharingTest, SecondHandleFollowsTheHoldersSharing) {
  test::TempDir dir;
  dir.Write("f.bin", "data");
  const SharingCase& c = GetParam();
  auto holder =
      FileStream::Open(dir / "f.bin", c.holder.access, c.holder.share, FileCreate::kOpenExisting);
  ASSERT_TRUE(holder) << holder.message();
  auto second =
      FileStream::Open(dir / "f.bin", c.second.access, c.second.share, FileCreate::kOpenExisting);
  EXPECT_EQ(second.ok(), c.second_opens) << second.message();
}

constexpr OpenMode kWriterExclusive{FileAccess::kReadWrite, FileShare::kExclusive};
constexpr OpenMode kWriterSharingRead{FileAccess::kReadWrite, FileShare::kRead};
constexpr OpenMode kReaderDenyingWrite{FileAccess::kRead, FileShare::kRead};
constexpr OpenMode kReaderSharingAll{FileAccess::kRead, FileShare::kReadWrite};
constexpr OpenMode kWriterSharingAll{FileAccess::kReadWrite, FileShare::kReadWrite};

INSTANTIATE_TEST_SUITE_P(
    Modes, FileSharingTest,
    testing::Values(
        SharingCase{"ExclusiveWriterBlocksWriter", kWriterExclusive, kWriterExclusive, false},
        SharingCase{"ExclusiveWriterBlocksDenyWriteReader", kWriterExclusive, kReaderDenyingWrite,
                    false},
        SharingCase{"WriterBlocksSecondWriter", kWriterSharingRead, kWriterSharingRead, false},
        SharingCase{"DenyWriteReadersCoexist", kReaderDenyingWrite, kReaderDenyingWrite, true},
        SharingCase{"DenyWriteReaderBlocksWriter", kReaderDenyingWrite, kWriterExclusive, false},
        SharingCase{"PlainReaderAlongsideWriter", kWriterSharingRead, kReaderSharingAll, true},
        SharingCase{"SharingWritersCoexist", kWriterSharingAll, kWriterSharingAll, true}),
    test::CaseName());

TEST(FileStreamTest, LockIsReleasedWhenTheHandleCloses) {
  test::TempDir dir;
  dir.Write("f.bin", "data");
  {
    auto holder = FileStream::Open(dir / "f.bin", FileAccess::kReadWrite, FileShare::kExclusive,
                                   FileCreate::kOpenExisting);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(IsFileInUse(dir / "f.bin"));
  }
  EXPECT_FALSE(IsFileInUse(dir / "f.bin"));
  EXPECT_TRUE(FileStream::Create(dir / "f.bin"));
}

TEST(FileStreamTest, IsFileInUseCountsMissingFilesAndLockHolders) {
  test::TempDir dir;
  EXPECT_TRUE(IsFileInUse(dir / "missing.bin"));
  dir.Write("f.bin", "data");
  EXPECT_FALSE(IsFileInUse(dir / "f.bin"));
  auto reader = FileStream::OpenRead(dir / "f.bin");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(IsFileInUse(dir / "f.bin")) << "a reader that denies writing keeps it in use";
}

TEST(FileStreamTest, CreateModesAndWholeFileHelpers) {
  test::TempDir dir;
  EXPECT_FALSE(FileStream::OpenRead(dir / "none")) << "opening a missing file must fail";
  ASSERT_TRUE(WriteWholeFile(dir / "sub.bin", "first contents").ok());
  ASSERT_TRUE(WriteWholeFile(dir / "sub.bin", "second").ok()) << "create truncates";
  auto bytes = ReadWholeFile(dir / "sub.bin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "second");
  EXPECT_FALSE(FileStream::Open(dir / "sub.bin", FileAccess::kWrite, FileShare::kExclusive,
                                FileCreate::kCreateNew));
  auto opened = FileStream::Open(dir / "new.bin", FileAccess::kReadWrite, FileShare::kExclusive,
                                 FileCreate::kOpenAlways);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->Size(), 0);
  EXPECT_FALSE(ReadWholeFile(dir.path())) << "a folder is not a file";
}

TEST(FileStreamTest, SeekReadWriteAndResize) {
  test::TempDir dir;
  auto file = FileStream::Create(dir / "f.bin");
  ASSERT_TRUE(file);
  Stream& s = **file;
  ASSERT_TRUE(s.WriteAll(std::string("0123456789")));
  EXPECT_EQ(s.Seek(-3, SeekOrigin::kEnd), 7);
  char tail[8] = {};
  EXPECT_EQ(s.Read(tail, sizeof tail), 3u) << "a read past the end is short";
  EXPECT_STREQ(tail, "789");
  ASSERT_TRUE(s.SetSize(4));
  EXPECT_EQ(s.Size(), 4);
  ASSERT_TRUE(s.SetPosition(0));
  std::string rest;
  ASSERT_TRUE(s.ReadRest(rest));
  EXPECT_EQ(rest, "0123");
}

TEST(MemoryStreamTest, WritesPastTheEndFillWithZeros) {
  MemoryStream s;
  ASSERT_EQ(s.Seek(4, SeekOrigin::kBegin), 4);
  ASSERT_TRUE(s.WriteAll(std::string("ab")));
  EXPECT_EQ(s.data(), std::string("\0\0\0\0ab", 6));
  EXPECT_EQ(s.Seek(-1, SeekOrigin::kBegin), -1);
  ASSERT_TRUE(s.SetPosition(1));
  ASSERT_TRUE(s.WriteAll(std::string("xyzuvw")));
  EXPECT_EQ(s.data(), std::string("\0xyzuvw", 7)) << "overwrites, then appends";
}

TEST(MemoryStreamTest, SubStreamSeesOnlyItsWindowAndCopyFromStops) {
  MemoryStream base(std::string("headerBODYtrailer"));
  SubStream body(base, 6, 4);
  MemoryStream out;
  ASSERT_TRUE(out.CopyFrom(body));
  EXPECT_EQ(out.data(), "BODY");
  ASSERT_TRUE(body.SetPosition(1));
  MemoryStream part;
  EXPECT_FALSE(part.CopyFrom(body, 10)) << "asking for more than the window holds fails";
  EXPECT_EQ(part.data(), "ODY");
}

}  // namespace
}  // namespace vask
