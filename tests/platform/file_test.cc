/*
 * Opens real files in temporary folders to check sharing between handles, detection of files in
 * use, ownership and modes, and the position, size and window rules of the streams. A table of
 * mode pairs drives one parameterized test, where a first handle stays open while a second one is
 * tried. Further tests let go of a file by leaving a scope or by an explicit release, and only
 * then check that it counts as free, so the order of these steps matters.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "support/case_name.h"
#include "support/held_open.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// What a handle wants for itself (access) and what it leaves to others (share). In the cases below
// two handles coexist only when the access of each fits the share of the other.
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
  // Must outlive the second open: the limits on sharing last only as long as this handle. Both
  // handles belong to one process, so the conflict has to show between handles, not just between
  // processes.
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

// Two kWriterSharingRead handles clash because each wants to write and leaves others only reading.
// kReaderSharingAll gets in beside such a writer, as it only reads and puts up with the other's
// writing.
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
    // The block owns the handle, so leaving it closes the file before the checks that follow.
    auto holder = FileStream::Open(dir / "f.bin", FileAccess::kReadWrite, FileShare::kExclusive,
                                   FileCreate::kOpenExisting);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(IsFileInUse(dir / "f.bin"));
  }
  EXPECT_FALSE(IsFileInUse(dir / "f.bin"));
  EXPECT_TRUE(FileStream::Create(dir / "f.bin"));
}

// A missing file is reported as in use, so an answer of false means both that the file exists and
// that it is free.
TEST(FileStreamTest, IsFileInUseCountsMissingFilesAndLockHolders) {
  test::TempDir dir;
  EXPECT_TRUE(IsFileInUse(dir / "missing.bin"));
  dir.Write("f.bin", "data");
  EXPECT_FALSE(IsFileInUse(dir / "f.bin"));
  auto reader = FileStream::OpenRead(dir / "f.bin");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(IsFileInUse(dir / "f.bin")) << "a reader that denies writing keeps it in use";
}

#if defined(_WIN32)
// Wine's ntdll exports wine_get_version and the one in Windows does not. ntdll is loaded in every
// process, so the module handle needs neither loading nor freeing.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// Another process that holds a file open without any lock: the game under
// Wine. Its descriptors are what counts, by device and inode. On Windows the
// Restart Manager names the process, beside the share modes.

TEST(OpenElsewhereIntegrationTest, AnotherProcessHoldingTheFileMakesItInUse) {
  test::TempDir dir;
  dir.Write("data.grf", "archive");
  dir.Write("other.grf", "archive");
#if !defined(_WIN32)
  // Windows finds the file under this name already.
  ASSERT_EQ(::link((dir / "data.grf").c_str(), (dir / "Data.GRF").c_str()), 0);
#endif
  // Stays open to the end of the test, so the later checks on other.grf also prove that our own
  // handle is not mistaken for another process's. Sharing everything keeps IsFileInUse false for
  // it as well.
  auto own = FileStream::Open(dir / "other.grf", FileAccess::kRead, FileShare::kReadWrite,
                              FileCreate::kOpenExisting);
  ASSERT_TRUE(own);
  EXPECT_FALSE(IsOpenInAnotherProcess(dir / "data.grf"));
  EXPECT_FALSE(IsOpenInAnotherProcess(dir / "other.grf")) << "our own descriptors do not count";

  test::HeldOpenElsewhere game(dir / "data.grf");
  ASSERT_TRUE(game.ok());
  EXPECT_TRUE(IsFileInUse(dir / "data.grf"));
  EXPECT_FALSE(IsFileInUse(dir / "other.grf"));
  EXPECT_FALSE(IsOpenInAnotherProcess(dir / "other.grf"));
  EXPECT_FALSE(IsOpenInAnotherProcess(dir / "missing.grf"));
#if defined(_WIN32)
  if (UnderWine()) {
    // GTEST_SKIP returns from the test, so the release and the check after it have to come first
    // here.
    game.Release();
    EXPECT_FALSE(IsFileInUse(dir / "data.grf"));
    GTEST_SKIP() << "Wine's Restart Manager names no process; share modes alone show the use";
  }
#endif
  EXPECT_TRUE(IsOpenInAnotherProcess(dir / "data.grf"));
  EXPECT_TRUE(IsOpenInAnotherProcess(dir / "Data.GRF")) << "another name of the same file";

  // Taken while the other process still holds data.grf, and kept past the release so that the last
  // check can ask the same picture again.
  const FilesOpenElsewhere seen = FilesOpenElsewhere::Take();
  EXPECT_TRUE(seen.Holds(dir / "data.grf"));
  EXPECT_TRUE(seen.Holds(dir / "Data.GRF"));
  EXPECT_FALSE(seen.Holds(dir / "other.grf"));
  EXPECT_FALSE(seen.Holds(dir / "missing.grf"));

  game.Release();
  EXPECT_FALSE(IsOpenInAnotherProcess(dir / "data.grf"));
  EXPECT_FALSE(IsFileInUse(dir / "data.grf"));
  // The picture is asked again where it answers yes: a file let go since
  // (or a new file on the inode of one let go and removed) is not in use.
  EXPECT_FALSE(seen.Holds(dir / "data.grf"));
}

#if !defined(_WIN32)
// The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
// sticky. If stat fails, the test is marked as failed and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(FileStreamTest, NewFilesFollowTheUmaskAndReplacementsAdoptTheOriginal) {
  test::TempDir dir;
  const mode_t saved = ::umask(027);
  ASSERT_TRUE(WriteWholeFile(dir / "new.txt", "n"));
  ::umask(002);
  ASSERT_TRUE(WriteWholeFile(dir / "shared.txt", "n"));
  ::umask(saved);
  // Both modes are 0666 less the umask: without the bits of 027 it is 0640, without those of 002
  // it is 0664.
  EXPECT_EQ(ModeOf(dir / "new.txt"), 0640u);
  EXPECT_EQ(ModeOf(dir / "shared.txt"), 0664u);

  dir.Write("game", "#!/bin/sh\n");
  // Only root can give a file to someone else. Other users chown it to themselves, which always
  // fits their rights, and go without the set-group-ID bit, so for them the test mainly shows that
  // the mode is carried over.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();  // nobody, where we may
  const gid_t group = root ? 65534 : ::getegid();
  ASSERT_EQ(::chown((dir / "game").c_str(), owner, group), 0);
  // Set after the owner, which would clear the set-group-ID bit.
  ASSERT_EQ(::chmod((dir / "game").c_str(), root ? 02750 : 0750), 0);
  auto original = FileStream::OpenRead(dir / "game");
  auto replacement = FileStream::Create(dir / "game.new");
  ASSERT_TRUE(original && replacement);
  ASSERT_TRUE((*replacement)->WriteAll(std::string("#!/bin/sh\nexit 0\n")));
  ASSERT_TRUE((*replacement)->AdoptOwnerAndMode(**original));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "game.new").c_str(), &info), 0);
  // For root the set-group-ID bit must come through although the owner changes too.
  EXPECT_EQ(info.st_mode & 07777, root ? 02750u : 0750u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
}
#endif

TEST(FileStreamTest, CreateModesAndWholeFileHelpers) {
  test::TempDir dir;
  EXPECT_FALSE(FileStream::OpenRead(dir / "none")) << "opening a missing file must fail";
  ASSERT_TRUE(WriteWholeFile(dir / "sub.bin", "first contents").ok());
  ASSERT_TRUE(WriteWholeFile(dir / "sub.bin", "second").ok()) << "create truncates";
  auto bytes = ReadWholeFile(dir / "sub.bin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "second");
  // kCreateNew has to refuse a path that exists, while kOpenAlways makes the missing file, empty.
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
  // Zeroed and larger than the three bytes left after position 7, so what is read ends in a zero
  // for the string comparison.
  char tail[8] = {};
  EXPECT_EQ(s.Read(tail, sizeof tail), 3u) << "a read past the end is short";
  EXPECT_STREQ(tail, "789");
  ASSERT_TRUE(s.SetSize(4));
  EXPECT_EQ(s.Size(), 4);
  // The read left the position at 10, beyond the new size of 4, so it goes back to 0 before the
  // rest is read.
  ASSERT_TRUE(s.SetPosition(0));
  std::string rest;
  ASSERT_TRUE(s.ReadRest(rest));
  EXPECT_EQ(rest, "0123");
}

TEST(MemoryStreamTest, WritesPastTheEndFillWithZeros) {
  MemoryStream s;
  ASSERT_EQ(s.Seek(4, SeekOrigin::kBegin), 4);
  ASSERT_TRUE(s.WriteAll(std::string("ab")));
  // The length is given because the literal begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(s.data(), std::string("\0\0\0\0ab", 6));
  EXPECT_EQ(s.Seek(-1, SeekOrigin::kBegin), -1);
  ASSERT_TRUE(s.SetPosition(1));
  // Six bytes from position 1: five replace bytes 1 to 5 and the sixth makes the size 7.
  ASSERT_TRUE(s.WriteAll(std::string("xyzuvw")));
  EXPECT_EQ(s.data(), std::string("\0xyzuvw", 7)) << "overwrites, then appends";
}

TEST(MemoryStreamTest, SubStreamSeesOnlyItsWindowAndCopyFromStops) {
  MemoryStream base(std::string("headerBODYtrailer"));
  // The window covers bytes 6 to 9 of the base, right after the six of "header".
  SubStream body(base, 6, 4);
  MemoryStream out;
  ASSERT_TRUE(out.CopyFrom(body));
  EXPECT_EQ(out.data(), "BODY");
  // The first copy used up the window. Positions count from the window's start, so 1 leaves the
  // three bytes "ODY".
  ASSERT_TRUE(body.SetPosition(1));
  MemoryStream part;
  EXPECT_FALSE(part.CopyFrom(body, 10)) << "asking for more than the window holds fails";
  // A failed copy still delivers the bytes it got, so failure does not mean an untouched target.
  EXPECT_EQ(part.data(), "ODY");
}

}  // namespace
}  // namespace vask
