// Runs one of our command-line tools as a real process and captures what it
// printed, for tests of the tools' contracts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vask::test {

struct ToolRun {
  int exit_code = -1;  // 128 + signal when it was killed
  std::string out;
  std::string err;
};

// Runs `program` with `args`, standard input from /dev/null (NUL), standard output
// and error captured through files in `scratch`.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const TempDir& scratch);

// A failure is one line on stderr, nothing on stdout, and its exit code.
// Windows ends the line as its text streams do.
inline void ExpectOneLineError(const ToolRun& run, int exit_code, const std::string& line) {
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_EQ(run.out, "");
#if defined(_WIN32)
  EXPECT_EQ(run.err, line + "\r\n");
#else
  EXPECT_EQ(run.err, line + "\n");
#endif
}

}  // namespace vask::test
