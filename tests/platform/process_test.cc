#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "startup/shared.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> args;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsWindowsQuotingRules) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"QuotedProgramWithBlanks", "\"a b c\" d e", {"a b c", "d", "e"}},
        SplitCase{"ProgramKeepsBackslashes", "\"C:\\Game Dir\\tmp.exe\" @qldcqt patcher.exe",
                  {"C:\\Game Dir\\tmp.exe", "@qldcqt", "patcher.exe"}},
        SplitCase{"EscapedQuote", "p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
        SplitCase{"BackslashesWithoutQuote", "p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        SplitCase{"OddBackslashesBeforeQuote", "p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        SplitCase{"EvenBackslashesBeforeQuote", "p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        SplitCase{"DoubledQuoteInsideGroup", "p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"EmptyArgument", "p \"\" x", {"p", "", "x"}},
        SplitCase{"TabsSeparate", "p\ta\t\tb", {"p", "a", "b"}},
        SplitCase{"UnclosedProgramQuote", "\"prog arg", {"prog arg"}}),
    test::CaseName());

TEST(StartProcessTest, WaitReturnsTheExitCodeAfterTheProcessEnded) {
  test::TempDir dir;
  auto code = StartProcess("/bin/sh -c \"sleep 0.2; echo done > '" + dir.path() +
                               "out.txt'; exit 3\"",
                           true);
  ASSERT_TRUE(code) << code.message();
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(dir.Read("out.txt"), "done\n") << "the process had finished when the call returned";
}

TEST(StartProcessTest, WithoutWaitTheProcessRunsOn) {
  test::TempDir dir;
  LaunchProcess("/bin/sh -c \"echo hi > '" + dir.path() + "later.txt'\"", false);
  for (int i = 0; i < 500 && dir.Read("later.txt").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.Read("later.txt"), "hi\n");
}

TEST(StartProcessTest, AMissingProgramIsAnError) {
  test::TempDir dir;
  auto result = StartProcess("\"" + dir.path() + "no such program\" x", true);
  EXPECT_FALSE(result);
  EXPECT_FALSE(StartProcess("", false));
  LaunchProcess("\"" + dir.path() + "no such program\"", true);  // reports nothing
}

}  // namespace
}  // namespace vask
