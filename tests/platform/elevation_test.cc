// What elevation shares between systems: the folder probe, the command
// line's tail and the parameters of the restart.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h's macro would rename ours.
#undef DeleteFile
#else
#include <sys/stat.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct TailCase {
  std::string name;
  std::string command_line;
  // All that follows the program name, with the blanks or tabs that separate them still in front.
  std::string tail;
};

class CommandLineTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(CommandLineTailTest, DropsTheProgramName) {
  EXPECT_EQ(CommandLineTail(GetParam().command_line), GetParam().tail);
}

// A quote only switches quoting on or off here, and a blank ends the name only while quoting is
// off. So the blank between b and c in QuoteInsideTheName belongs to the name, and an unclosed
// quote leaves no tail at all. The byte E9 is negative where char is signed; a plain "not above a
// blank" comparison would end the name there.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTailTest,
    testing::Values(TailCase{"QuotedNameWithBlanks",
                             R"("C:\Program Files\Vask\patcher.exe" @qldcqt "patcher.exe")",
                             R"( @qldcqt "patcher.exe")"},
                    TailCase{"PlainName", "patcher.exe @ucu", " @ucu"},
                    TailCase{"BlanksAfterTheNameAreKept", "patcher.exe   @vask_dbg  ",
                             "   @vask_dbg  "},
                    TailCase{"TabEndsTheName", "patcher.exe\t@ucu", "\t@ucu"},
                    TailCase{"QuoteInsideTheName", R"(C:\a"b c"d.exe x)", " x"},
                    TailCase{"UnclosedQuoteTakesEverything", R"("C:\a b @ucu)", ""},
                    TailCase{"NameOnly", "patcher.exe", ""}, TailCase{"Empty", "", ""},
                    TailCase{"BytesAbove127BelongToTheName", "p\xE9tcher.exe @ucu", " @ucu"},
                    TailCase{"LeadingBlankMeansNoName", " patcher.exe @ucu", " patcher.exe @ucu"}),
    test::CaseName());

struct RunasCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
};

class RunasParametersTest : public testing::TestWithParam<RunasCase> {};

// The elevated program splits its command line (the quoted program the shell
// puts first, then the parameters) back into the very arguments.
TEST_P(RunasParametersTest, TheStartedProgramGetsTheArgumentsBack) {
  // The line is put together as the elevated program would receive it, with the program name
  // always quoted, so a folder with blanks stays one argument.
  const RunasCase& c = GetParam();
  const std::string parameters = RunasParameters(c.args);
  std::vector<std::string> expected = {c.program};
  expected.insert(expected.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(SplitCommandLine("\"" + c.program + "\" " + parameters), expected) << parameters;
  // The other reader of the same line must agree: past the quoted name it finds one blank and the
  // parameters unchanged. With no arguments that leaves just the blank.
  EXPECT_EQ(CommandLineTail("\"" + c.program + "\" " + parameters), " " + parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunasParametersTest,
    testing::Values(
        RunasCase{"None", R"(C:\Program Files\Vask\patcher.exe)", {}},
        RunasCase{"PlainWords", R"(C:\Program Files\Vask\patcher.exe)", {"@qldcqt", "patcher.exe"}},
        RunasCase{"BlanksAndTabs",
                  R"(C:\Games\Vask Online\p.exe)",
                  {"--config", R"(C:\My Games\vask.conf)", "a\tb"}},
        RunasCase{"EmptyArgument", R"(C:\p.exe)", {"", "@ucu", ""}},
        RunasCase{"Quotes", R"(C:\p.exe)", {R"(say "hi")", "\"", R"(a\"b)"}},
        RunasCase{"BackslashesBeforeTheClosingQuote",
                  R"(C:\a b\p.exe)",
                  {R"(C:\Client Folder\)", R"(C:\Client\\)", R"(\\server\share)"}},
        RunasCase{"BytesAbove127", "C:\\J\xC3\xA9u\\p.exe", {"\xE4\xB8\xAD \xC3\xA9"}}),
    test::CaseName());

// Takes away (or gives back) the right to create files in `folder`. Wine
// turns the read-only attribute into the folder's mode; Windows itself
// ignores it on folders.
bool SetReadOnly(const std::string& folder, bool read_only) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Only the read-only bit changes; the other attributes read above are written back as they were.
  return SetFileAttributesA(folder.c_str(), read_only ? attributes | FILE_ATTRIBUTE_READONLY
                                                      : attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
#else
  // 0555 takes the write permission from everyone, the owner included; 0755 returns it to the
  // owner alone.
  return ::chmod(folder.c_str(), read_only ? 0555 : 0755) == 0;
#endif
}

// Runs each test in a fresh current folder and returns to the old one.
class NeedsElevationTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = GetCurrentDir();
    // NeedsElevation takes no folder and looks at the current one, so a failed change must end the
    // test here, before it probes some other folder.
    ASSERT_TRUE(SetCurrentDir(dir_.path()));
  }
  void TearDown() override {
    // Runs before dir_ is destroyed. Entries cannot be removed from a folder without write
    // permission, and Windows does not delete a folder that is still a process's current one.
    SetReadOnly(dir_.path(), false);
    SetCurrentDir(old_);
  }

  size_t EntriesLeft() const {
    auto entries = ListDirectory(dir_.path());
    EXPECT_TRUE(entries.ok());
    // A listing that fails has already failed the test above; the zero only avoids reading a
    // missing result.
    return entries.ok() ? entries->size() : 0;
  }

  test::TempDir dir_;
  std::string old_;
};

TEST_F(NeedsElevationTest, WritableFolderNeedsNoneAndKeepsNoProbe) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(NeedsElevation());
  EXPECT_EQ(EntriesLeft(), 0u);
}

#if defined(__linux__)
// A run killed during the probe must leave nothing in the player's folder:
// the probe never gives a file a name there, not even for a moment.
TEST_F(NeedsElevationTest, TheProbeNeverNamesAFileInTheFolder) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(NeedsElevation());
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  ::close(watch);
  if (got > 0) {
    const auto* event = reinterpret_cast<const inotify_event*>(events);
    ADD_FAILURE() << "a probe was named " << (event->len > 0 ? event->name : "?");
  }
}
#endif

TEST_F(NeedsElevationTest, ReadOnlyFolderNeedsElevation) {
  ASSERT_TRUE(SetReadOnly(dir_.path(), true));
  {
    // Checks the premise first: root, or a system that ignores the attribute on folders, can still
    // create files here, and then the expectation below would not hold. The handle is closed
    // before the file is deleted, since it was opened without sharing.
    auto file =
        FileStream::Open("test", FileAccess::kWrite, FileShare::kExclusive, FileCreate::kCreateNew);
    if (file) {
      file->reset();
      DeleteFile("test");
      GTEST_SKIP() << "this user writes into read-only folders";
    }
  }
  EXPECT_TRUE(NeedsElevation());
  EXPECT_EQ(EntriesLeft(), 0u);
}

TEST(AdministratorsTest, RunningWithTheRightsMeansBeingAMember) {
  // The implication is tested one way only: having the rights implies membership. A member may
  // well run without them, so nothing is asked in that case.
  if (!IsSuperUser()) GTEST_SKIP() << "runs without the administrator's rights";
  EXPECT_TRUE(IsAdministratorsMember());
}

}  // namespace
}  // namespace vask
