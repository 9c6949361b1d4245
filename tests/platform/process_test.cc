#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/elevation.h"
#include "platform/fs.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

TEST(StartProcessThreadedTest, WaitReturnsTheExitCodeAfterTheProcessEnded) {
  test::TempDir dir;
  auto code = StartProcess(
      "/bin/sh -c \"sleep 0.2; echo done > '" + dir.path() + "out.txt'; exit 3\"", true);
  ASSERT_TRUE(code) << code.message();
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(dir.Read("out.txt"), "done\n") << "the process had finished when the call returned";
}

TEST(StartProcessThreadedTest, WithoutWaitTheProcessRunsOn) {
  test::TempDir dir;
  LaunchProcess("/bin/sh -c \"echo hi > '" + dir.path() + "later.txt'\"", false);
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (dir.Read("later.txt").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.Read("later.txt"), "hi\n");
}

TEST(StartProcessThreadedTest, AMissingProgramIsAnError) {
  test::TempDir dir;
  auto result = StartProcess("\"" + dir.path() + "no such program\" x", true);
  EXPECT_FALSE(result);
  EXPECT_FALSE(StartProcess("", false));
  LaunchProcess("\"" + dir.path() + "no such program\"", true);  // reports nothing
}

// Starting the game client: a native program directly, a Windows program
// through wine when wine is on PATH, and directly when it is not.
class StartClientProgramThreadedTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    // A stand-in wine that notes what it was asked to run.
    Script("bin/wine", "printf '%s|' \"$@\" > '" + dir_.path() + "wine.txt'");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void Script(const std::string& name, const std::string& body) {
    dir_.Write(name, "#!/bin/sh\n" + body + "\n");
    ASSERT_TRUE(MakeExecutable(dir_ / name));
  }
  std::string Await(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (dir_.Read(name).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return dir_.Read(name);
  }

  test::TempDir dir_;
  std::string saved_path_;
};

TEST_F(StartClientProgramThreadedTest, NativeProgramRunsDirectlyWithSplitParameters) {
  Script("game", "printf '%s|' \"$@\" > '" + dir_.path() + "game.txt'");
  ASSERT_TRUE(StartClientProgram(dir_ / "game", "-1sak1 \"two words\""));
  EXPECT_EQ(Await("game.txt"), "-1sak1|two words|");
}

TEST_F(StartClientProgramThreadedTest, WindowsProgramGoesThroughWineWhenInstalled) {
  Script("Game.EXE", "printf direct > '" + dir_.path() + "direct.txt'");
  ::setenv("PATH", (dir_.path() + "bin:" + saved_path_).c_str(), 1);
  ASSERT_TRUE(StartClientProgram(dir_ / "Game.EXE", "-x"));
  EXPECT_EQ(Await("wine.txt"), dir_.path() + "Game.EXE|-x|");
  EXPECT_EQ(dir_.Read("direct.txt"), "");

  // No wine on PATH, whether or not the system has one: the program itself
  // is started.
  ASSERT_TRUE(CreateDirectories(dir_ / "empty"));
  ::setenv("PATH", (dir_.path() + "empty").c_str(), 1);
  ASSERT_EQ(FindProgram("wine"), "");
  ASSERT_TRUE(StartClientProgram(dir_ / "Game.EXE", ""));
  EXPECT_EQ(Await("direct.txt"), "direct");
}

TEST_F(StartClientProgramThreadedTest, MissingClientIsAnError) {
  EXPECT_FALSE(StartClientProgram(dir_ / "nothing", ""));
  EXPECT_FALSE(StartClientProgram("", ""));
  // Only absolute PATH entries are searched: never the current folder.
  ::setenv("PATH", ":bin", 1);
  EXPECT_EQ(FindProgram("sh"), "");
}

// An elevated run acting for `nobody` starts programs as nobody, in the
// player's session carried through the restart.
class PlayerProgramThreadedTest : public StartClientProgramThreadedTest {
 protected:
  void SetUp() override {
    StartClientProgramThreadedTest::SetUp();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);  // nobody writes its notes here
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", "/run/user/0"},
          std::pair{"VASK_PLAYER_XDG_RUNTIME_DIR", "/run/user/65534"},
          std::pair{"VASK_PLAYER_WINEPREFIX", "/srv/nobody/.wine"},
          std::pair{"VASK_PLAYER_PATH", "/nowhere:/usr/bin:/bin"}, std::pair{"SECRET", "root's"}}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value, 1);
    }
  }
  void TearDown() override {
    SetActingPlayer(std::nullopt);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    StartClientProgramThreadedTest::TearDown();
  }

  // A client that notes who runs it and in what environment.
  void NotingClient(const std::string& name) {
    Script(name,
           "{ id -u; id -g; echo \"$HOME|$USER|$XDG_RUNTIME_DIR|$WINEPREFIX|$PATH|$SECRET\"; "
           "printf '%s|' \"$@\"; } > '" +
               dir_.path() + "part' && mv '" + dir_.path() + "part' '" + dir_.path() + name +
               ".txt'");
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PlayerProgramThreadedTest, ClientsAndHandOversRunAsThePlayer) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start programs as someone else";
  const std::optional<TPlayer> nobody = PlayerFromPkexec("65534", 0);
  ASSERT_TRUE(nobody);
  SetActingPlayer(nobody);
  const std::string expected_ids =
      "65534\n" + std::to_string(nobody->Gid) + "\n" + nobody->Home +
      "|nobody|/run/user/65534|/srv/nobody/.wine|/nowhere:/usr/bin:/bin|\n";

  NotingClient("game");
  ASSERT_TRUE(StartClientProgram(dir_ / "game", "-1sak1 \"two words\""));
  EXPECT_EQ(Await("game.txt"), expected_ids + "-1sak1|two words|");

  // The self-update's hand-over, waited for.
  NotingClient("tmp.exe");
  auto code = StartProcess("\"" + dir_.path() + "tmp.exe\" @qldcqt \"patcher\"", true);
  ASSERT_TRUE(code) << code.message();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(dir_.Read("tmp.exe.txt"), expected_ids + "@qldcqt|patcher|");

  // wine is looked up in the player's PATH, and runs as the player.
  ::setenv("VASK_PLAYER_PATH", (dir_.path() + "bin:/usr/bin:/bin").c_str(), 1);
  Script("bin/wine", "id -u > '" + dir_.path() + "wine.txt'");
  ASSERT_TRUE(StartClientProgram(dir_ / "Game.exe", ""));
  EXPECT_EQ(Await("wine.txt"), "65534\n");
}

TEST_F(PlayerProgramThreadedTest, WhenTheRightsCannotBeDroppedNothingRuns) {
  // As root, a "player" that is root itself is refused; anyone else cannot
  // change users at all.
  SetActingPlayer(::geteuid() == 0 ? TPlayer{0, 0, "root", "/root", "/bin/sh"}
                                   : TPlayer{65534, 65534, "nobody", "/nonexistent", ""});
  NotingClient("game");
  const Result<int> started = StartClientProgram(dir_ / "game", "");
  EXPECT_FALSE(started);
  auto waited = StartProcess("\"" + dir_.path() + "game\"", true);
  EXPECT_FALSE(waited);
  SleepMs(200);
  EXPECT_FALSE(FileExists(dir_ / "game.txt")) << "the program must not run with other rights";
}

}  // namespace
}  // namespace vask
