// Starting programs on Windows: CreateProcess with the command line as
// given, the shell's "open" for the game client, and programs found on PATH.
// The command prompt stands in for the programs started.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// What `relative` holds once some process has written it, or "" when
// nothing came within the test's patience.
std::string AwaitFile(const test::TempDir& dir, const std::string& relative) {
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // cmd writes a line in more than one piece.
    const std::string bytes = dir.Read(relative);
    if (!bytes.empty() && bytes.back() == '\n') return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(StartProcessWindowsThreadedTest, WaitReturnsTheExitCode) {
  for (const auto& [line, code] : {std::pair{"cmd /c exit 7", 7}, std::pair{"cmd /c \"exit 0\"", 0},
                                   std::pair{"  cmd.exe /c exit 300", 300}}) {
    auto result = StartProcess(line, true);
    ASSERT_TRUE(result) << line << ": " << result.message();
    EXPECT_EQ(*result, code) << line;
  }
}

TEST(StartProcessWindowsThreadedTest, AProgramUnderANonAsciiFolderWithBlanks) {
  test::TempDir dir;
  // "Spiel Ä" in code page 1252, the program's own text.
  SetAnsiCodePage(1252);
  const std::string folder = dir.path() + "Spiel \xC4\\";
  ASSERT_TRUE(CreateDirectories(folder));
  ASSERT_TRUE(CopyFile(ExecutablePath(), folder + "copy.exe", false));
  auto result = StartProcess("\"" + folder + "copy.exe\" --gtest_filter=NoSuchTest", true);
  SetAnsiCodePage(0);
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(*result, 0);
}

TEST(StartProcessWindowsThreadedTest, WithoutWaitTheProcessRunsOn) {
  test::TempDir dir;
  LaunchProcess("cmd /c echo hi>\"" + dir.path() + "later.txt\"", false);
  EXPECT_EQ(AwaitFile(dir, "later.txt"), "hi\r\n");
}

TEST(StartProcessWindowsThreadedTest, AMissingProgramIsAnError) {
  test::TempDir dir;
  auto result = StartProcess("\"" + dir.path() + "no such program.exe\" x", true);
  EXPECT_FALSE(result);
  EXPECT_FALSE(StartProcess("", false));
  EXPECT_FALSE(StartProcess("\"\" x", false));
  LaunchProcess("\"" + dir.path() + "no such program.exe\"", true);  // reports nothing
}

TEST(FindProgramWindowsTest, SearchesPathWithAndWithoutTheExtension) {
  const std::string with = FindProgram("cmd.exe");
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(AsciiLowerCase(with.substr(with.size() - 8)), "\\cmd.exe");
  EXPECT_TRUE(FileExists(with));
  EXPECT_EQ(AsciiLowerCase(FindProgram("cmd")), AsciiLowerCase(with));
  EXPECT_EQ(FindProgram("no-such-program-anywhere"), "");
}

TEST(IsProgramWindowsTest, WindowsProgramsByTheirExtension) {
  EXPECT_TRUE(IsProgram("C:\\Game\\Ragexe.exe"));
  EXPECT_TRUE(IsProgram("setup.EXE"));
  EXPECT_FALSE(IsProgram("readme.txt"));
  EXPECT_FALSE(IsProgram("exe"));
}

TEST(StartClientProgramWindowsThreadedTest, TheShellStartsTheClientWithItsParameters) {
  test::TempDir dir;
  const std::string cmd = FindProgram("cmd.exe");
  ASSERT_FALSE(cmd.empty());
  auto result = StartClientProgram(cmd, "/c echo started>\"" + dir.path() + "client.txt\"");
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(AwaitFile(dir, "client.txt"), "started\r\n");
}

TEST(StartClientProgramWindowsThreadedTest, MissingClientOrDocumentIsAnError) {
  test::TempDir dir;
  EXPECT_FALSE(StartClientProgram(dir.path() + "missing.exe", "-x"));
  EXPECT_FALSE(StartClientProgram("", ""));
  EXPECT_FALSE(OpenWithDesktop(dir.path() + "missing.txt"));
}

}  // namespace
}  // namespace vask
