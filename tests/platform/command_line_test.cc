// Command lines split as Windows programs split their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/case_name.h"

namespace vask {
namespace {

// One row: a raw command line and the arguments expected from it, the program name first.
struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> args;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

// Whole vectors are compared, so an argument lost, added or merged with its neighbour fails like a
// wrong character.
TEST_P(SplitCommandLineTest, FollowsWindowsQuotingRules) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

// Backslashes count as escapes only in front of a quote. Three and a quote give one backslash and
// a literal quote (OddBackslashesBeforeQuote); four and a quote give two, and the quote opens a
// group (EvenBackslashesBeforeQuote). Inside a group a doubled quote stands for one quote.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"QuotedProgramWithBlanks", "\"a b c\" d e", {"a b c", "d", "e"}},
        SplitCase{"ProgramKeepsBackslashes",
                  "\"C:\\Game Dir\\tmp.exe\" @qldcqt patcher.exe",
                  {"C:\\Game Dir\\tmp.exe", "@qldcqt", "patcher.exe"}},
        SplitCase{"EscapedQuote", "p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
        SplitCase{
            "BackslashesWithoutQuote", "p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        SplitCase{"OddBackslashesBeforeQuote", "p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        SplitCase{
            "EvenBackslashesBeforeQuote", "p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        SplitCase{"DoubledQuoteInsideGroup", "p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"EmptyArgument", "p \"\" x", {"p", "", "x"}},
        SplitCase{"TabsSeparate", "p\ta\t\tb", {"p", "a", "b"}},
        SplitCase{"UnclosedProgramQuote", "\"prog arg", {"prog arg"}}),
    test::CaseName());

}  // namespace
}  // namespace vask
