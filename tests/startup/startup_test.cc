// The entry routine run in this process with a recording front end, for
// what a separate process cannot show.
#include "startup/startup.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/conf_writer.h"
#include "platform/elevation.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

class RecordingFrontEnd final : public TStartupFrontEnd {
 public:
  void ShowMessage(const std::string& Text, bool) override { messages.push_back(Text); }
  MainThreadInvoker& Invoker() override { return invoker; }
  int RunNormal(TMainObject&, TConfStream&) override {
    ++normal_runs;
    return 42;
  }

  LoopInvoker invoker;
  std::vector<std::string> messages;
  int normal_runs = 0;
};

// Runs start-up with a client folder of its own and puts the current
// folder back afterwards.
class StartupThreadedTest : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = GetCurrentDir();
    ConfArchiveWriter writer;
    writer.Add("config.ini", "[Config:Main]\nStatusFile='state.dat'\n");
    writer.Add("Scripts/main.js", "var started = true;\n");
    MemoryStream bytes;
    ASSERT_TRUE(writer.WriteTo(bytes).ok());
    scratch_.Write("skin.conf", bytes.data());
  }
  void TearDown() override { SetCurrentDir(old_dir_); }

  int Start(std::vector<std::string> args, const std::string& exe_name = "patcher") {
    TStartupParams params;
    params.ExePath = client_ / exe_name;
    params.Args = std::move(args);
    params.ConfigArchive = scratch_ / "skin.conf";
    params.RetryPause = std::chrono::milliseconds(1);
    return RunStartup(params, front_end_);
  }

  test::TempDir client_;
  test::TempDir scratch_;
  RecordingFrontEnd front_end_;
  std::string old_dir_;
};

TEST_F(StartupThreadedTest, NormalRunIsTheFrontEndsAndInTheClientFolder) {
  EXPECT_EQ(Start({}), 42);
  EXPECT_EQ(front_end_.normal_runs, 1);
  EXPECT_TRUE(front_end_.messages.empty());
  EXPECT_EQ(GetCurrentDir(), client_.path());
}

TEST_F(StartupThreadedTest, HandOverThatCannotCopyGivesUpAfterItsAttempts) {
  // The program to copy does not exist, so every attempt fails; the mode
  // still ends (and restarts the target) instead of trying forever.
  client_.Write("target/keep", "x");  // a folder: it cannot be deleted either
  EXPECT_EQ(Start({"@qldcqt", "target"}, "ghost"), 0);
  EXPECT_EQ(front_end_.normal_runs, 0);
  EXPECT_TRUE(front_end_.messages.empty());
  EXPECT_EQ(client_.Read("target/keep"), "x");
}

TEST_F(StartupThreadedTest, HandOverReplacesOnlyAFileBesideIt) {
  // The new build would copy itself over whatever the argument names.
  client_.Write("patcher", "new build");
  client_.Write("sub/victim", "keep");
  scratch_.Write("victim", "keep");
  for (const std::string& name :
       {std::string("sub/victim"), std::string("sub\\victim"), scratch_ / "victim",
        std::string("../") +
            ExtractFileName(scratch_.path().substr(0, scratch_.path().size() - 1)) + "/victim",
        std::string("."), std::string("..")}) {
    SCOPED_TRACE(name);
    front_end_.messages.clear();
    EXPECT_EQ(Start({"@qldcqt", name}), kStartupFailed);
    EXPECT_EQ(front_end_.messages,
              std::vector<std::string>{std::string(kNotACopyOverNameText) + name});
  }
  EXPECT_EQ(client_.Read("sub/victim"), "keep");
  EXPECT_EQ(scratch_.Read("victim"), "keep");
  EXPECT_EQ(front_end_.normal_runs, 0);

  // A plain name is the file beside it.
  front_end_.messages.clear();
  client_.Write("old", "old build");
  EXPECT_EQ(Start({"@qldcqt", "old"}), 0);
  EXPECT_TRUE(front_end_.messages.empty());
  EXPECT_EQ(client_.Read("old"), "new build");
}

#ifndef _WIN32
// Linux only: Windows has no player that an elevated run acts for.
TEST_F(StartupThreadedTest, AnElevatedHandOverKeepsTheOldBuildsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root acts for a player";
  // Run by pkexec for nobody: what the new build writes would be nobody's,
  // but the patcher it replaces is what pkexec runs as root.
  client_.Write("patcher", "new build");
  client_.Write("old", "old build");
  ::setenv("PKEXEC_UID", "65534", 1);
  const int exit_code = Start({"@qldcqt", "old"});
  ::unsetenv("PKEXEC_UID");
  const bool acted = ActingPlayer() != nullptr;
  SetActingPlayer(std::nullopt);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(acted);
  EXPECT_EQ(client_.Read("old"), "new build");
  struct stat info {};
  ASSERT_EQ(::stat((client_ / "old").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}
#endif

TEST(ConfigArchivePathTest, ExtensionReplacedOrAppended) {
  const std::pair<const char*, const char*> cases[] = {
      {"/games/ro/patcher.exe", "/games/ro/patcher.conf"},
      {"/games/ro/patcher", "/games/ro/patcher.conf"},
      {"/games/ro.d/patcher", "/games/ro.d/patcher.conf"},
      {"/games/ro/patcher.v2.bin", "/games/ro/patcher.v2.conf"},
      {"C:\\ro.d\\patcher", "C:\\ro.d\\patcher.conf"},
      {"patcher.exe", "patcher.conf"},
  };
  for (const auto& [exe, conf] : cases) EXPECT_EQ(ConfigArchivePath(exe), conf) << exe;
}

}  // namespace
}  // namespace vask
