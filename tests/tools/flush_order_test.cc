// The order in which the disk is told things, as the operating system sees
// it (strace records the tool's system calls): a GRF merge pushes its data
// and new table to the disk before the header names that table, and the
// header after; the state file is pushed to the disk before it is renamed
// over the old one. A kill shows none of this; a power cut would.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct Call {
  std::string name;  // write, lseek, fdatasync, ...
  std::string args;
  long result;
};

// The calls of the log, in order (one process: the tool starts none). A
// line is "PID NAME(ARGS) = RESULT ...".
std::vector<Call> ReadLog(const std::string& log) {
  std::vector<Call> calls;
  for (const std::string& text : test::Lines(log)) {
    // strace pads short calls with blanks before " = ".
    const size_t open = text.find('(');
    const size_t equals = text.rfind(" = ");
    // The process number is padded to a width of its own.
    const size_t start = text.find_first_not_of(' ', text.find(' '));
    if (open == std::string::npos || equals == std::string::npos || start > open) continue;
    const size_t close = text.rfind(')', equals);
    if (close == std::string::npos || close < open) continue;
    const std::string name = text.substr(start, open - start);
    if (name.empty() || name.find(' ') != std::string::npos) continue;
    calls.push_back({name, text.substr(open + 1, close - open - 1),
                     std::strtol(text.c_str() + equals + 3, nullptr, 10)});
  }
  return calls;
}

// The two quoted paths of a rename's arguments.
std::pair<std::string, std::string> RenamePaths(const std::string& args) {
  std::vector<std::string> quoted;
  for (size_t at = args.find('"'); at != std::string::npos && quoted.size() < 2;
       at = args.find('"', at + 1)) {
    const size_t end = args.find('"', at + 1);
    if (end == std::string::npos) break;
    quoted.push_back(args.substr(at + 1, end - at - 1));
    at = end;
  }
  if (quoted.size() < 2) return {};
  return {quoted[0], quoted[1]};
}

// The descriptor `path` was last opened as.
std::optional<std::string> DescriptorOf(const std::vector<Call>& calls, const std::string& path) {
  std::optional<std::string> fd;
  for (const Call& call : calls) {
    if (call.name == "openat" && call.args.find("\"" + path + "\"") != std::string::npos) {
      fd = std::to_string(call.result);
    }
  }
  return fd;
}

bool On(const Call& call, const std::string& fd) {
  return call.args == fd || call.args.rfind(fd + ",", 0) == 0;
}

class FlushOrderIntegrationTest : public testing::Test {
 protected:
  void SetUp() override {
    // A sandbox may refuse tracing altogether.
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "strace is missing or may not trace here";
    }
    // Sanitizers' leak check cannot run under a tracer.
    const char* old = std::getenv("ASAN_OPTIONS");
    old_options_ = old == nullptr ? std::nullopt : std::optional<std::string>(old);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  void TearDown() override {
    if (old_options_) {
      ::setenv("ASAN_OPTIONS", old_options_->c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
  }

  // The calls `vaskpack ARGS` makes on files.
  std::vector<Call> Traced(const std::vector<std::string>& args) {
    const std::string calls =
        "trace=openat,write,pwrite64,lseek,fdatasync,fsync,rename,renameat,renameat2";
    std::vector<std::string> words = {
        "-f", "-qq", "-e", calls, "-e", "signal=none", "-o", dir_ / "trace.log", VASKPACK_PATH};
    words.insert(words.end(), args.begin(), args.end());
    const test::ToolRun run = test::RunTool("/usr/bin/strace", words, dir_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadLog(dir_.Read("trace.log"));
  }

  test::TempDir dir_;
  std::optional<std::string> old_options_;
};

TEST_F(FlushOrderIntegrationTest, AMergeReachesTheDiskBeforeTheHeaderNamesItsTable) {
  dir_.Write("client/keep.txt", "");
  dir_.Write("patch/data/a.txt", std::string(5000, 'a'));
  dir_.Write("patch/data/b.txt", "bee");
  const std::string archive = dir_ / "client/data.grf";
  ASSERT_EQ(test::RunTool(VASKPACK_PATH, {"grf", "new", archive}, dir_).exit_code, 0);
  ASSERT_EQ(test::RunTool(VASKPACK_PATH, {"patch", "make", dir_ / "p.gpf", dir_ / "patch"}, dir_)
                .exit_code,
            0);
  const std::vector<Call> calls =
      Traced({"patch", "apply", dir_ / "p.gpf", dir_ / "client", "--default-grf", "data.grf"});
  const std::optional<std::string> fd = DescriptorOf(calls, archive);
  ASSERT_TRUE(fd) << "the archive was not opened";

  // The header's table fields: 12 bytes written at offset 30.
  std::optional<size_t> header;
  for (size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].name == "write" && On(calls[i], *fd) && calls[i].result == 12 &&
        calls[i - 1].name == "lseek" && On(calls[i - 1], *fd) && calls[i - 1].result == 30) {
      header = i;
    }
  }
  ASSERT_TRUE(header) << "no header write";
  bool data_written = false;
  bool flushed_since = false;
  for (size_t i = 0; i < *header; ++i) {
    if (!On(calls[i], *fd)) continue;
    if (calls[i].name == "write") {
      data_written = true;
      flushed_since = false;
    }
    if (calls[i].name == "fdatasync") flushed_since = true;
  }
  EXPECT_TRUE(data_written);
  EXPECT_TRUE(flushed_since) << "the table was not on the disk before the header named it";
  bool flushed_after = false;
  for (size_t i = *header + 1; i < calls.size(); ++i) {
    if (On(calls[i], *fd) && calls[i].name == "fdatasync") flushed_after = true;
  }
  EXPECT_TRUE(flushed_after) << "the header itself was not pushed to the disk";
}

TEST_F(FlushOrderIntegrationTest, TheStateFileReachesTheDiskBeforeItReplacesTheOld) {
  const std::string state = dir_ / "state.dat";
  ASSERT_EQ(test::RunTool(VASKPACK_PATH, {"state", "set", state, "4"}, dir_).exit_code, 0);
  const std::vector<Call> calls = Traced({"state", "set", state, "5"});
  std::optional<size_t> renamed;
  std::string temporary;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name.rfind("rename", 0) != 0) continue;
    const auto [from, to] = RenamePaths(calls[i].args);
    if (to == state) {
      renamed = i;
      temporary = from;
    }
  }
  ASSERT_TRUE(renamed) << "the state file was not renamed into place";
  const std::optional<std::string> fd = DescriptorOf(calls, temporary);
  ASSERT_TRUE(fd) << temporary;
  bool flushed_since = false;
  for (size_t i = 0; i < *renamed; ++i) {
    if (!On(calls[i], *fd)) continue;
    if (calls[i].name == "write") flushed_since = false;
    if (calls[i].name == "fdatasync" || calls[i].name == "fsync") flushed_since = true;
  }
  EXPECT_TRUE(flushed_since) << "renamed over the old file before it was on the disk";
  EXPECT_EQ(test::RunTool(VASKPACK_PATH, {"state", "get", state}, dir_).out, "5\n");
}

}  // namespace
}  // namespace vask
#endif
