// vaskpatcher-cli run as a real process where it needs more rights than it
// has: a read-only client folder without pkexec, and a whole elevated run
// acting for the player who started it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "config/conf_writer.h"
#include "platform/fs.h"
#include "startup/startup.h"
#include "support/case_name.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using test::CliFixture;
using test::MainSection;

// A remote folder reached through file:// whose remote file completes the
// run at once.
class ReadOnlyFolderThreadedIntegrationTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    remote_.Write("remote.ini", "[Main]\nForce_Start=true\n");
    config_ = MainSection("file://" + remote_.path());
  }

  test::TempDir remote_;
  std::string config_;
};

TEST_F(ReadOnlyFolderThreadedIntegrationTest, WithoutPkexecTheRunCannotElevate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  WriteArchive("skin.conf", {{"config.ini", config_}});
  client_.Write("tmp.exe", "new build");
  ASSERT_EQ(::chmod(client_.path().c_str(), 0555), 0);
  // A PATH without pkexec, so that no password dialog can come up.
  const char* path = std::getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  ::setenv("PATH", scratch_.path().c_str(), 1);
  const test::ToolRun run = CliWithSkin({"@ucu"});
  ::setenv("PATH", old_path.c_str(), 1);
  ::chmod(client_.path().c_str(), 0755);
  test::ExpectOneLineError(run, 1, kElevationFailedText);
  EXPECT_TRUE(FileExists(client_ / "tmp.exe")) << "no mode runs without the rights";
}

// --- An elevated run as a player meets it: started by `nobody` on a client
// folder of root's, restarted through pkexec, acting for nobody. ---

// The test stands in for pkexec. The patcher finds a script of that name on
// PATH, which hands its arguments over a folder to this process; this
// process runs them as root in a clean environment that names the caller in
// PKEXEC_UID, as pkexec does, and hands the exit code back.
class ElevationThreadedIntegrationTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no user nobody";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    home_ = nobody->pw_dir;
    // nobody reads the configuration, talks to the broker and leaves notes;
    // the client folder stays root's and closed to nobody.
    for (const test::TempDir* dir : {&scratch_, &broker_, &notes_, &remote_}) {
      ASSERT_EQ(::chmod(dir->path().c_str(), 0777), 0);
    }
    ASSERT_EQ(::chmod(client_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(install_.path().c_str(), 0755), 0);
    const std::string broker = broker_.path();
    broker_.Write("bin/pkexec",
                  "#!/bin/sh\n"
                  "d='" +
                      broker +
                      "'\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/request.part\"\n"
                      "mv \"$d/request.part\" \"$d/request\"\n"
                      "while [ ! -f \"$d/response\" ]; do sleep 0.02; done\n"
                      "code=$(cat \"$d/response\")\n"
                      "rm -f \"$d/response\"\n"
                      "exit \"$code\"\n");
    ASSERT_EQ(::chmod((broker_ / "bin").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((broker_ / "bin/pkexec").c_str(), 0755), 0);
    runtime_ = notes_ / "runtime";
  }

  // The player's session as the patcher started by nobody sees it.
  std::vector<std::string> Session() const {
    return {"PATH=" + broker_.path() + "bin:/usr/bin:/bin",
            "HOME=" + home_,
            "USER=nobody",
            "LC_ALL=en_US.UTF-8",
            "XDG_RUNTIME_DIR=" + runtime_,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/bus"};
  }

  static std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Starts `words` with its output appended to the scratch files; as
  // nobody with `env` when `as_nobody`, else as root.
  pid_t Start(std::vector<std::string> words, std::vector<std::string> env, bool as_nobody) const {
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> envp = Pointers(env);
    const std::string out = scratch_ / ".tool-stdout";
    const std::string err = scratch_ / ".tool-stderr";
    const gid_t gid = gid_;
    const uid_t uid = uid_;
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_fd, 2) < 0) {
      ::_exit(120);
    }
    if (as_nobody && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(121);
    }
    // Root as pkexec starts it, with supplementary groups of its own (disk,
    // as on many systems) that nothing it starts for the player may keep.
    const gid_t root_groups[] = {0, 6};
    if (!as_nobody && ::setgroups(2, root_groups) != 0) ::_exit(123);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(122);
  }

  static int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs `program` with `args` as nobody in the player's session, serving
  // its pkexec requests meanwhile; notes what pkexec was asked to run.
  test::ToolRun RunAsNobody(const std::string& program, const std::vector<std::string>& args) {
    scratch_.Write(".tool-stdout", "");
    scratch_.Write(".tool-stderr", "");
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = Start(words, Session(), true);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the patcher did not end";
        break;
      }
      if (FileExists(broker_ / "request")) {
        ServeRequest();
      } else {
        SleepMs(20);
      }
    }
    return {ExitCode(status), scratch_.Read(".tool-stdout"), scratch_.Read(".tool-stderr")};
  }

  void ServeRequest() {
    std::vector<std::string> words;
    std::istringstream request(broker_.Read("request"));
    for (std::string line; std::getline(request, line);) words.push_back(line);
    DeleteFile(broker_ / "request");
    pkexec_args_ = words;
    int code = 127;
    if (!words.empty()) {
      const pid_t pid =
          Start(words,
                {"PKEXEC_UID=" + std::to_string(uid_), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                 "HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/sh"},
                false);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      code = ExitCode(status);
    }
    broker_.Write("response.part", std::to_string(code));
    ASSERT_TRUE(RenameFile(broker_ / "response.part", broker_ / "response").ok());
  }

  static uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_uid;
  }

  bool PkexecWasAskedFor(const std::string& word) const {
    return std::find(pkexec_args_.begin(), pkexec_args_.end(), word) != pkexec_args_.end();
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string home_;
  std::string runtime_;
  test::TempDir broker_;
  test::TempDir notes_;
  test::TempDir remote_;   // the server, through file://
  test::TempDir install_;  // where the patcher lives, when not in scratch
  std::vector<std::string> pkexec_args_;
};

TEST_F(ElevationThreadedIntegrationTest, WhatThePatchMakesIsThePlayersAndRootGetsNoRuntimeFolder) {
  test::TempDir patch_files;
  patch_files.Write("notes/new.txt", "new");
  patch_files.Write("data/sub/x.txt", "x");
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH, {"patch", "make", remote_ / "0001.gpf", patch_files.path(), "--to-folder"},
      scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  remote_.Write("list.txt", "1 0001.gpf\n");
  remote_.Write("remote.ini",
                "[Main]\nfile_url=file://" + remote_.path() + "\n[Patch]\nPatchList=list.txt\n");
  WriteArchive("skin.conf", {{"config.ini", MainSection("file://" + remote_.path())}});
  ASSERT_EQ(::chmod((scratch_ / "skin.conf").c_str(), 0644), 0);
  client_.Write("data/old.txt", "root's");

  const test::ToolRun run = RunAsNobody(
      VASKPATCHER_CLI_PATH, {"--config", scratch_ / "skin.conf", "--client-dir", client_.path()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(client_.Read("notes/new.txt"), "new");
  EXPECT_EQ(client_.Read("data/sub/x.txt"), "x");

  // Restarted through pkexec, in the same session, but the player's runtime
  // folder and bus go only to programs started as the player.
  ASSERT_FALSE(pkexec_args_.empty()) << "no restart through pkexec";
  EXPECT_TRUE(PkexecWasAskedFor(VASKPATCHER_CLI_PATH));
  EXPECT_TRUE(PkexecWasAskedFor("VASK_PLAYER_XDG_RUNTIME_DIR=" + runtime_));
  for (const std::string& word : pkexec_args_) {
    EXPECT_NE(word.rfind("XDG_RUNTIME_DIR=", 0), 0u) << word;
    EXPECT_NE(word.rfind("DBUS_SESSION_BUS_ADDRESS=", 0), 0u) << word;
  }

  // What the patch made belongs to the player; what was there stays root's.
  EXPECT_EQ(OwnerOf(client_.path()), 0u);
  EXPECT_EQ(OwnerOf(client_ / "data"), 0u);
  EXPECT_EQ(OwnerOf(client_ / "data/old.txt"), 0u);
  for (const char* made : {"notes", "notes/new.txt", "data/sub", "data/sub/x.txt", "state.dat"}) {
    EXPECT_EQ(OwnerOf(client_ / made), uid_) << made;
  }
}

TEST_F(ElevationThreadedIntegrationTest, TheProgramsItStartsRunAsThePlayerInThePlayersSession) {
  // The published build notes who runs it, in what environment and how.
  const std::string notes = notes_.path();
  const std::string build =
      "#!/bin/sh\n{ id -u; id -G; echo \"$HOME|$USER|$XDG_RUNTIME_DIR|$DBUS_SESSION_BUS_ADDRESS\"; "
      "printf '%s|' \"$@\"; } > '" +
      notes + "part' && mv '" + notes + "part' '" + notes + "started.txt'\n";
  test::TempDir package;
  package.Write("vaskpatcher-cli", build);
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH, {"patch", "make", remote_ / "patcher.gpf", package.path()}, scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  char sum[9];
  std::snprintf(
      sum, sizeof sum, "%08lx",
      crc32(0, reinterpret_cast<const Bytef*>(build.data()), static_cast<uInt>(build.size())));
  remote_.Write("remote.ini", "[Main]\nfile_url=file://" + remote_.path() +
                                  "\n[Patch]\nPatcherSumLinuxCli=" + sum +
                                  "\nPatcherPathLinuxCli=patcher.gpf\n");
  WriteArchive("skin.conf", {{"config.ini", MainSection("file://" + remote_.path())}});
  const test::ToolRun embed = test::RunTool(
      VASKPACK_PATH,
      {"embed", VASKPATCHER_CLI_PATH, scratch_ / "skin.conf", install_ / "vaskpatcher-cli"},
      scratch_);
  ASSERT_EQ(embed.exit_code, 0) << embed.err;

  const test::ToolRun run =
      RunAsNobody(install_ / "vaskpatcher-cli", {"--client-dir", client_.path()});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_EQ(run.out, "Getting info\nUpdating patcher\n");
  ASSERT_FALSE(pkexec_args_.empty()) << "no restart through pkexec";

  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!FileExists(notes_ / "started.txt") && std::chrono::steady_clock::now() < deadline) {
    SleepMs(20);
  }
  std::string started = notes_.Read("started.txt");
  // The second line: the groups, which must be the player's alone, none of
  // root's.
  const size_t groups_start = started.find('\n') + 1;
  const size_t groups_end = started.find('\n', groups_start);
  ASSERT_NE(groups_end, std::string::npos) << started;
  std::set<gid_t> groups;
  std::istringstream listed(started.substr(groups_start, groups_end - groups_start));
  for (gid_t group = 0; listed >> group;) groups.insert(group);
  started.erase(groups_start, groups_end + 1 - groups_start);
  int count = 64;
  std::vector<gid_t> players(static_cast<size_t>(count));
  ASSERT_GE(::getgrouplist("nobody", gid_, players.data(), &count), 0);
  players.resize(static_cast<size_t>(count));
  EXPECT_EQ(groups, std::set<gid_t>(players.begin(), players.end()));
  EXPECT_EQ(started, std::to_string(uid_) + "\n" + home_ + "|nobody|" + runtime_ +
                         "|unix:path=" + runtime_ + "/bus\n@qldcqt|vaskpatcher-cli|");
  EXPECT_EQ(OwnerOf(install_ / "tmp.exe"), uid_);
  EXPECT_EQ(OwnerOf(install_.path()), 0u);
}

}  // namespace
}  // namespace vask
