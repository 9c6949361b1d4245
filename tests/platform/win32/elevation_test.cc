// The restart through the shell's "runas": a second run of this test program
// stands in for the patcher and writes down the arguments it was given.
#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

constexpr char kVariable[] = "VASK_RUNAS_RECORD";
constexpr int kChildExitCode = 42;

// The child's side: run only when the parent asks for disabled tests by this
// name; writes its command line into the file its environment names and ends
// with a code of its own.
TEST(DISABLED_RunasChild, RecordsItsCommandLine) {
  const char* record = std::getenv(kVariable);
  ASSERT_NE(record, nullptr);
  const std::wstring line = GetCommandLineW();
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n,
                      nullptr, nullptr);
  const HANDLE file = CreateFileA(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  std::exit(kChildExitCode);
}

TEST(RunasTest, TheElevatedRunGetsTheArgumentsAndItsExitCodeComesBack) {
  const test::TempDir dir;
  const std::string record = dir / "record";
  SetEnvironmentVariableA(kVariable, record.c_str());
  const std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=DISABLED_RunasChild.*",
                                         "a b",
                                         "",
                                         R"(q"x)",
                                         "C:\\Client Folder\\",
                                         "\xC3\xA9\xE4\xB8\xAD"};
  int exit_code = -1;
  const bool restarted = RelaunchElevated(ExecutablePath(), args, exit_code);
  SetEnvironmentVariableA(kVariable, nullptr);
  if (IsSuperUser()) {
    // More rights cannot be had: a restart would only start the same again.
    EXPECT_FALSE(restarted);
    EXPECT_FALSE(FileExists(record));
    return;
  }
  ASSERT_TRUE(restarted);
  EXPECT_EQ(exit_code, kChildExitCode);
  const std::vector<std::string> got = SplitCommandLine(dir.Read("record"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args);
}

}  // namespace
}  // namespace vask
