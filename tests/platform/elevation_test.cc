#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct TailCase {
  std::string name;
  std::string command_line;
  std::string tail;
};

class CommandLineTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(CommandLineTailTest, DropsTheProgramName) {
  EXPECT_EQ(CommandLineTail(GetParam().command_line), GetParam().tail);
}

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

// Runs each test in a fresh current folder and returns to the old one.
class NeedsElevationTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir_.path()));
  }
  void TearDown() override {
    ::chmod(dir_.path().c_str(), 0755);
    SetCurrentDir(old_);
  }

  size_t EntriesLeft() const {
    auto entries = ListDirectory(dir_.path());
    EXPECT_TRUE(entries.ok());
    return entries.ok() ? entries->size() : 0;
  }

  test::TempDir dir_;
  std::string old_;
};

TEST_F(NeedsElevationTest, WritableFolderNeedsNoneAndKeepsNoProbe) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(NeedsElevation());
  EXPECT_EQ(EntriesLeft(), 0u);
}

TEST_F(NeedsElevationTest, ReadOnlyFolderNeedsElevation) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  EXPECT_TRUE(NeedsElevation());
  EXPECT_EQ(EntriesLeft(), 0u);
}

// A stand-in for pkexec on PATH that records its arguments and answers
// with a chosen exit code.
class RelaunchElevatedTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ASSERT_EQ(::setenv("PATH", bin_.path().c_str(), 1), 0);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void FakePkexec(int exit_code) {
    bin_.Write("pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (bin_ / "args") + "'\nexit " + std::to_string(exit_code) + "\n");
    ASSERT_EQ(::chmod((bin_ / "pkexec").c_str(), 0755), 0);
  }

  test::TempDir bin_;
  std::string old_path_;
};

TEST_F(RelaunchElevatedTest, WithoutPkexecThereIsNoRestart) {
  int exit_code = -1;
  EXPECT_FALSE(RelaunchElevated("/opt/vask/patcher", {"@ucu"}, exit_code));
  EXPECT_EQ(exit_code, -1);
}

TEST_F(RelaunchElevatedTest, PassesTheArgumentsUnchangedAndReportsTheExitCode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never restarted";
  FakePkexec(3);
  int exit_code = -1;
  ASSERT_TRUE(RelaunchElevated("/opt/vask/my patcher", {"@qldcqt", "a \"b\" c", ""}, exit_code));
  EXPECT_EQ(exit_code, 3);
  EXPECT_EQ(bin_.Read("args"), "/opt/vask/my patcher\n@qldcqt\na \"b\" c\n\n");
}

TEST_F(RelaunchElevatedTest, TheSessionsDisplayAndLanguageGoAlong) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never restarted";
  FakePkexec(0);
  ASSERT_EQ(::symlink("/usr/bin/env", (bin_ / "env").c_str()), 0);
  std::vector<std::pair<std::string, const char*>> saved;
  for (const char* name : {"DISPLAY", "LANG", "WAYLAND_DISPLAY"}) {
    saved.emplace_back(name, std::getenv(name));
  }
  std::vector<std::string> values;
  values.reserve(saved.size());
  for (const auto& [name, value] : saved) values.push_back(value != nullptr ? value : "");
  ::setenv("DISPLAY", ":7", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  int exit_code = -1;
  const bool started = RelaunchElevated("/opt/vask/patcher", {"@vask_dbg"}, exit_code);
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second != nullptr) {
      ::setenv(saved[i].first.c_str(), values[i].c_str(), 1);
    } else {
      ::unsetenv(saved[i].first.c_str());
    }
  }
  ASSERT_TRUE(started);
  const std::string args = bin_.Read("args");
  EXPECT_EQ(args.rfind(bin_ / "env\n", 0), 0u) << args;
  EXPECT_NE(args.find("\nDISPLAY=:7\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\nLANG=de_DE.UTF-8\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("WAYLAND_DISPLAY"), std::string::npos) << args;
  EXPECT_NE(args.find("\n/opt/vask/patcher\n@vask_dbg\n"), std::string::npos) << args;

  // A program path with "=" would read as an assignment: no env then.
  ASSERT_TRUE(RelaunchElevated("/opt/a=b/patcher", {}, exit_code));
  EXPECT_EQ(bin_.Read("args"), "/opt/a=b/patcher\n");
}

TEST_F(RelaunchElevatedTest, DeclinedOrRefusedMeansFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never restarted";
  for (int code : {126, 127}) {
    FakePkexec(code);
    int exit_code = -1;
    EXPECT_FALSE(RelaunchElevated("/opt/vask/patcher", {}, exit_code)) << code;
  }
}

TEST_F(RelaunchElevatedTest, RootIsNeverRestarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  FakePkexec(0);
  int exit_code = -1;
  EXPECT_FALSE(RelaunchElevated("/opt/vask/patcher", {}, exit_code));
  EXPECT_FALSE(FileExists(bin_ / "args")) << "a restart could only loop";
}

}  // namespace
}  // namespace vask
