// The POSIX side of elevation: the restart through pkexec and the player an
// elevated run acts for.
#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "support/case_name.h"
#include "support/held_open.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// A stand-in for pkexec on PATH that records its arguments and answers
// with a chosen exit code.
class RelaunchElevatedTest : public testing::Test {
 protected:
  // PATH is replaced, not extended, so a real pkexec on the machine cannot be found and started.
  // What a test needs on PATH it has to put into `bin_` itself.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ASSERT_EQ(::setenv("PATH", bin_.path().c_str(), 1), 0);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The script writes each argument it gets on a line of its own into `args` and then exits with
  // the given code. It names /bin/sh by its full path, as the system folders are not on PATH
  // during these tests.
  void FakePkexec(int exit_code) {
    bin_.Write("pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (bin_ / "args") + "'\nexit " + std::to_string(exit_code) + "\n");
    // The file has to be executable, or it could not be started as a program.
    ASSERT_EQ(::chmod((bin_ / "pkexec").c_str(), 0755), 0);
  }

  test::TempDir bin_;
  std::string old_path_;
};

TEST_F(RelaunchElevatedTest, WithoutPkexecThereIsNoRestart) {
  int exit_code = -1;
  EXPECT_FALSE(RelaunchElevated("/opt/vask/patcher", {"@ucu"}, exit_code));
  // A restart that did not happen leaves the caller's exit code as it was.
  EXPECT_EQ(exit_code, -1);
}

TEST_F(RelaunchElevatedTest, PassesTheArgumentsUnchangedAndReportsTheExitCode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never restarted";
  FakePkexec(3);
  int exit_code = -1;
  ASSERT_TRUE(RelaunchElevated("/opt/vask/my patcher", {"@qldcqt", "a \"b\" c", ""}, exit_code));
  EXPECT_EQ(exit_code, 3);
  // No `env` is on PATH in this test, so the program's path is the first argument. Blanks and
  // quotes arrive unchanged, and the empty last argument shows as the blank line at the end.
  EXPECT_EQ(bin_.Read("args"), "/opt/vask/my patcher\n@qldcqt\na \"b\" c\n\n");
}

TEST_F(RelaunchElevatedTest, TheSessionsDisplayAndLanguageGoAlong) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never restarted";
  FakePkexec(0);
  // Makes `env` available on the replaced PATH, so that the restart can put variables in front of
  // the program.
  ASSERT_EQ(::symlink("/usr/bin/env", (bin_ / "env").c_str()), 0);
  std::vector<std::pair<std::string, const char*>> saved;
  for (const char* name : {"DISPLAY", "LANG", "WAYLAND_DISPLAY"}) {
    saved.emplace_back(name, std::getenv(name));
  }
  // The values are copied because setenv may invalidate the pointers getenv returned. The pointers
  // in `saved` then only tell a variable that was set from one that was not.
  std::vector<std::string> values;
  values.reserve(saved.size());
  for (const auto& [name, value] : saved) values.push_back(value != nullptr ? value : "");
  ::setenv("DISPLAY", ":7", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  int exit_code = -1;
  const bool started = RelaunchElevated("/opt/vask/patcher", {"@vask_dbg"}, exit_code);
  // The variables are put back before the first assertion on the result, since a failing ASSERT
  // leaves the test at once.
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second != nullptr) {
      ::setenv(saved[i].first.c_str(), values[i].c_str(), 1);
    } else {
      ::unsetenv(saved[i].first.c_str());
    }
  }
  ASSERT_TRUE(started);
  const std::string args = bin_.Read("args");
  // The newline is joined onto the name, so the whole first line has to be the path of `env`, not
  // merely begin with it. rfind with position 0 tests for a beginning.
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
  // pkexec itself exits with 126 when the user dismisses the dialog and with 127 when
  // authorization is not given or an error occurs. These codes must therefore not be passed on as
  // the program's own.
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

// --- The player an elevated run acts for. ---

struct PkexecCase {
  std::string name;
  const char* value;  // PKEXEC_UID, or nullptr when unset
  // Handed in as a value, so the rules for root can be tested without being root.
  uid_t euid;
  bool trusted;
};

class PlayerFromPkexecTest : public testing::TestWithParam<PkexecCase> {};

// A refusal must give no player at all. When one is given, its fields have to match the passwd
// entry for the number, which the test looks up itself.
TEST_P(PlayerFromPkexecTest, OnlyRootTrustsAPlainNumberWithAnAccount) {
  const PkexecCase& c = GetParam();
  const std::optional<TPlayer> player = PlayerFromPkexec(c.value, c.euid);
  ASSERT_EQ(player.has_value(), c.trusted);
  if (!c.trusted) return;
  // nobody's passwd entry, whatever this machine calls its home and group.
  const struct passwd* entry = ::getpwuid(65534);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(player->Uid, 65534u);
  EXPECT_EQ(player->Gid, entry->pw_gid);
  EXPECT_EQ(player->Name, entry->pw_name);
  EXPECT_EQ(player->Home, entry->pw_dir);
  EXPECT_EQ(player->Shell, entry->pw_shell);
}

// Only plain decimal digits count: "0xFFFE" is 65534 in hexadecimal and is still refused.
// 4294967295 is -1 as a 32-bit uid_t, a value that chown takes as "leave unchanged" and that can
// name no user. 3999999999 fits the type but has no account.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFromPkexecTest,
    testing::Values(PkexecCase{"RootTrustsAKnownUser", "65534", 0, true},
                    PkexecCase{"ANonRootProcessIgnoresIt", "65534", 1000, false},
                    PkexecCase{"Missing", nullptr, 0, false}, PkexecCase{"Empty", "", 0, false},
                    PkexecCase{"RootItselfActsForNobody", "0", 0, false},
                    PkexecCase{"LeadingBlank", " 65534", 0, false},
                    PkexecCase{"Sign", "+65534", 0, false}, PkexecCase{"Negative", "-2", 0, false},
                    PkexecCase{"TrailingGarbage", "65534x", 0, false},
                    PkexecCase{"Hexadecimal", "0xFFFE", 0, false},
                    PkexecCase{"BeyondTheRange", "99999999999999999999", 0, false},
                    PkexecCase{"MinusOneAsNumber", "4294967295", 0, false},
                    PkexecCase{"NoAccount", "3999999999", 0, false}),
    test::CaseName());

TEST(ActingPlayerTest, SetOnceFromTheProcessesOwnVariable) {
  const char* old = std::getenv("PKEXEC_UID");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PKEXEC_UID", "65534", 1);
  InitActingPlayer();
  // Only the answer is kept. The acting player belongs to the whole process, so it is cleared and
  // the variable put back before anything is checked, and later tests start without a player.
  const bool acting = ActingPlayer() != nullptr;
  SetActingPlayer(std::nullopt);
  if (old != nullptr) {
    ::setenv("PKEXEC_UID", saved.c_str(), 1);
  } else {
    ::unsetenv("PKEXEC_UID");
  }
  EXPECT_EQ(acting, ::geteuid() == 0) << "only root believes it";
  EXPECT_EQ(ActingPlayer(), nullptr);
}

using Environment = std::vector<std::string>;

// A player's desktop session, as the patcher started by the player sees it.
const Environment kSession = {
    "HOME=/home/ann",
    "USER=ann",
    "DISPLAY=:0",
    "XAUTHORITY=/run/user/1000/xauth_abc",
    "WAYLAND_DISPLAY=wayland-0",
    "XDG_RUNTIME_DIR=/run/user/1000",
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
    "WINEPREFIX=/home/ann/.wine-ro",
    "PATH=/home/ann/bin:/usr/bin:/bin",
    "LANG=de_DE.UTF-8",
    "LC_MESSAGES=fr_FR.UTF-8",
    "LC_TIME=",
    "LANGUAGE=de:en",
    "SSH_AUTH_SOCK=/run/user/1000/ssh",
    "QT_QPA_PLATFORM=wayland",
};

// The result has two parts. What root's run needs keeps its name; what belongs to the player gets
// the prefix VASK_PLAYER_, so that programs run as root do not pick it up. WAYLAND_DISPLAY is in
// both: root does not get XDG_RUNTIME_DIR, so its value is made absolute (/run/user/1000 and
// wayland-0 joined), while the player's stays as it was. HOME, USER, the empty LC_TIME and
// variables such as SSH_AUTH_SOCK are dropped.
TEST(RelaunchAssignmentsTest, RootGetsTheDisplayAndLanguageThePlayersVariablesAreCarried) {
  EXPECT_EQ(RelaunchAssignments(kSession),
            (Environment{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_abc", "LANG=de_DE.UTF-8",
                         "LC_MESSAGES=fr_FR.UTF-8", "LANGUAGE=de:en",
                         "WAYLAND_DISPLAY=/run/user/1000/wayland-0",
                         "VASK_PLAYER_XDG_RUNTIME_DIR=/run/user/1000",
                         "VASK_PLAYER_DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                         "VASK_PLAYER_WINEPREFIX=/home/ann/.wine-ro",
                         "VASK_PLAYER_PATH=/home/ann/bin:/usr/bin:/bin",
                         "VASK_PLAYER_WAYLAND_DISPLAY=wayland-0"}));
  // An absolute Wayland display stays; without a runtime folder a relative
  // one cannot be resolved and stays too.
  EXPECT_EQ(RelaunchAssignments({"WAYLAND_DISPLAY=/tmp/w-1"}),
            (Environment{"WAYLAND_DISPLAY=/tmp/w-1", "VASK_PLAYER_WAYLAND_DISPLAY=/tmp/w-1"}));
  EXPECT_EQ(RelaunchAssignments({"WAYLAND_DISPLAY=w-1"}),
            (Environment{"WAYLAND_DISPLAY=w-1", "VASK_PLAYER_WAYLAND_DISPLAY=w-1"}));
}

// Without XAUTHORITY, X programs look for .Xauthority in the home folder, and root's home is
// another one. The path is therefore spelled out, but only when there is a display and the file
// exists.
TEST(RelaunchAssignmentsTest, WithoutACookieTheHomesDefaultOneIsUsed) {
  test::TempDir home;
  EXPECT_EQ(RelaunchAssignments({"DISPLAY=:1", "HOME=" + home.path()}), (Environment{"DISPLAY=:1"}))
      << "no cookie file: none";
  home.Write(".Xauthority", "cookie");
  EXPECT_EQ(RelaunchAssignments({"DISPLAY=:1", "HOME=" + home.path()}),
            (Environment{"DISPLAY=:1", "XAUTHORITY=" + home.path() + "/.Xauthority"}));
  EXPECT_EQ(RelaunchAssignments({"HOME=" + home.path()}), Environment{}) << "no display";
}

// What the elevated run's environment is made of: pkexec's own, clean one
// plus the assignments of the restart.
Environment ElevatedEnvironment(const Environment& session) {
  Environment env = {"HOME=/root",
                     "USER=root",
                     "LOGNAME=root",
                     "SHELL=/bin/bash",
                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                     "PKEXEC_UID=1000"};
  // Appended the way `env` would set them before the program starts, so PlayerEnvironment is
  // tested on what the restart really passes on.
  for (const std::string& assignment : RelaunchAssignments(session)) env.push_back(assignment);
  return env;
}

// The way back: HOME, USER, LOGNAME and SHELL come from the player's record, prefixed entries lose
// their prefix, and the display and language are taken over. A prefixed value wins over the plain
// one: WAYLAND_DISPLAY is wayland-0 again and PATH is the player's, not root's. PKEXEC_UID does
// not reach the player.
TEST(PlayerEnvironmentTest, ThePlayersSessionComesBackAndNothingOfRoots) {
  const TPlayer ann{1000, 1000, "ann", "/home/ann", "/bin/zsh"};
  const Environment elevated = ElevatedEnvironment(kSession);
  for (const std::string& entry : elevated) {
    for (const char* name : {"XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "WINEPREFIX="}) {
      // Only an entry that begins with the name counts; the prefixed ones merely contain it and
      // are allowed.
      EXPECT_NE(entry.rfind(name, 0), 0u) << "root must not get " << entry;
    }
  }
  Environment env = PlayerEnvironment(ann, elevated);
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env,
            (Environment{"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "DISPLAY=:0",
                         "HOME=/home/ann", "LANG=de_DE.UTF-8", "LANGUAGE=de:en",
                         "LC_MESSAGES=fr_FR.UTF-8", "LOGNAME=ann",
                         "PATH=/home/ann/bin:/usr/bin:/bin", "SHELL=/bin/zsh", "USER=ann",
                         "WAYLAND_DISPLAY=wayland-0", "WINEPREFIX=/home/ann/.wine-ro",
                         "XAUTHORITY=/run/user/1000/xauth_abc", "XDG_RUNTIME_DIR=/run/user/1000"}));
}

// An empty session carries nothing, so what is left over from root's PATH must be replaced with a
// plain one and not passed on. The empty shell in the record becomes /bin/sh.
TEST(PlayerEnvironmentTest, WithNothingCarriedThePlayerGetsAPlainPathAndAShell) {
  const TPlayer bob{1001, 100, "bob", "/home/bob", ""};
  Environment env = PlayerEnvironment(bob, ElevatedEnvironment({}));
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (Environment{"HOME=/home/bob", "LOGNAME=bob", "PATH=/usr/local/bin:/usr/bin:/bin",
                              "SHELL=/bin/sh", "USER=bob"}));
}

// Files and folders made while acting for `nobody`. Needs root, as giving
// files away does.
class ActingForAPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may count on being
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
    player_ = PlayerFromPkexec("65534", 0);
    ASSERT_TRUE(player_.has_value());
    SetActingPlayer(player_);
  }
  // Runs after a failed assertion too, so no later test goes on making files for the player.
  void TearDown() override { SetActingPlayer(std::nullopt); }

  // lstat looks at the path itself, so for a link it gives the owner of the link and not of its
  // target. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  static uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_uid;
  }
  static gid_t GroupOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_gid;
  }

  test::TempDir dir_;
  std::optional<TPlayer> player_;
};

// Root sees every process's files; acting for a player, only the player's
// processes can be the game that holds an archive.
TEST_F(ActingForAPlayerTest, OnlyThePlayersProcessesHoldFilesInUse) {
  dir_.Write("data.grf", "archive");
  test::HeldOpenElsewhere service(dir_ / "data.grf");  // a process of root's
  ASSERT_TRUE(service.ok());
  // The single question and the snapshot of open files have to agree, here and after the change of
  // player.
  EXPECT_FALSE(IsOpenInAnotherProcess(dir_ / "data.grf"));
  EXPECT_FALSE(FilesOpenElsewhere::Take().Holds(dir_ / "data.grf"));

  // The same file and the same holder, but acting for user 0: now it counts as in use. That proves
  // the file was held all along and that the answers above came from whose process it is.
  TPlayer root = *player_;
  root.Uid = 0;
  SetActingPlayer(root);
  EXPECT_TRUE(IsOpenInAnotherProcess(dir_ / "data.grf"));
  EXPECT_TRUE(FilesOpenElsewhere::Take().Holds(dir_ / "data.grf"));
}

TEST_F(ActingForAPlayerTest, WhatIsMadeIsThePlayersWhatWasThereKeepsItsOwner) {
  // Made by the test's own helper and therefore root's; these are what must keep their owner
  // below.
  dir_.Write("old.txt", "root's");
  dir_.Write("data/keep", "root's");
  for (FileCreate create :
       {FileCreate::kOpenAlways, FileCreate::kCreateAlways, FileCreate::kCreateNew}) {
    // The number of the mode goes into the name, so each way of creating starts with a file that
    // is not there yet.
    const std::string name = "new" + std::to_string(static_cast<int>(create));
    ASSERT_TRUE(FileStream::Open(dir_ / name, FileAccess::kWrite, FileShare::kExclusive, create));
    EXPECT_EQ(OwnerOf(dir_ / name), 65534u) << name;
    EXPECT_EQ(GroupOf(dir_ / name), player_->Gid) << name;
  }
  // Opening a file that exists must not hand it over, not even with kCreateAlways.
  for (FileCreate create : {FileCreate::kOpenAlways, FileCreate::kCreateAlways}) {
    ASSERT_TRUE(
        FileStream::Open(dir_ / "old.txt", FileAccess::kWrite, FileShare::kExclusive, create));
    EXPECT_EQ(OwnerOf(dir_ / "old.txt"), 0u);
  }

  // Only the levels this call makes change hands: `data` was there already and stays root's, while
  // `textures` and `ui` below it become the player's.
  ASSERT_TRUE(CreateDirectories(dir_ / "data/textures/ui/"));
  EXPECT_EQ(OwnerOf(dir_ / "data"), 0u);
  EXPECT_EQ(OwnerOf(dir_ / "data/textures"), 65534u);
  EXPECT_EQ(OwnerOf(dir_ / "data/textures/ui"), 65534u);
  EXPECT_EQ(GroupOf(dir_ / "data/textures/ui"), player_->Gid);

  // The new file decides, not its source: a copy of root's old.txt belongs to the player.
  ASSERT_TRUE(CopyFile(dir_ / "old.txt", dir_ / "data/copy.txt", false).ok());
  EXPECT_EQ(OwnerOf(dir_ / "data/copy.txt"), 65534u);
  ASSERT_TRUE(WriteWholeFile(dir_ / "whole.txt", "x").ok());
  EXPECT_EQ(OwnerOf(dir_ / "whole.txt"), 65534u);

  // Acting for nobody, what is made stays the process's own.
  SetActingPlayer(std::nullopt);
  ASSERT_TRUE(CreateDirectories(dir_ / "mine/too"));
  ASSERT_TRUE(WriteWholeFile(dir_ / "mine/too/file", "x").ok());
  EXPECT_EQ(OwnerOf(dir_ / "mine"), 0u);
  EXPECT_EQ(OwnerOf(dir_ / "mine/too/file"), 0u);
}

TEST_F(ActingForAPlayerTest, ALinkPutInPlaceOfAFolderIsNotFollowed) {
  // The player owns the folders made for them and could swap one for a
  // link to a file of root's before it is handed over.
  dir_.Write("roots", "root's");
  ASSERT_EQ(::symlink((dir_ / "roots").c_str(), (dir_ / "link").c_str()), 0);
  // A change of owner that followed the link would land on `roots`, so the owner is checked there;
  // asking for that of `link` would only tell about the link itself.
  GiveDirectoryToPlayer(dir_ / "link");
  EXPECT_EQ(OwnerOf(dir_ / "roots"), 0u);
}

}  // namespace
}  // namespace vask
