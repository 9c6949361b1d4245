// Runs one of our command-line tools as a real process and captures what it
// printed, for tests of the tools' contracts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

// What a tool printed, one entry a line, whichever way the system ends its
// text lines.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A failure that ends in the system's own words ("No such file or
// directory", "File not found"): ours up to them, then one line.
inline void ExpectOneLineErrorFromSystem(const ToolRun& run, int exit_code,
                                         const std::string& start) {
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_EQ(lines.size(), 1u) << run.err;
  EXPECT_GT(lines.empty() ? 0 : lines[0].size(), start.size()) << "the system's words are missing";
}

}  // namespace vask::test
