// vaskpatcher-cli run as a real process: the start-up modes, the start-up
// messages, where the configuration comes from, and whole runs against a
// file:// folder and the HTTP test server.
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
#include <sstream>
#include <string>
#include <vector>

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

const std::map<std::string, std::string> kLanguage = {
    {"LanguageMap.ini", "[LangMap]\nlid1033='English.ini'\n"},
    {"Languages/Default.ini",
     "[Language]\ngetting_info='Getting info' failed_to_communicate='No contact' "
     "LangPatchingComplete='Done' update_patcher='Updating patcher'\n"},
};

// Every configuration needs its start-up script.
constexpr const char* kMainScript = "Scripts/main.js";
constexpr const char* kMainScriptText = "function OnEvent(name) {}\n";

std::string ArchiveBytes(const std::map<std::string, std::string>& members) {
  ConfArchiveWriter writer;
  if (!members.empty() && !members.contains(kMainScript)) writer.Add(kMainScript, kMainScriptText);
  for (const auto& [name, bytes] : members) writer.Add(name, bytes);
  MemoryStream out;
  EXPECT_TRUE(writer.WriteTo(out).ok());
  return out.Take();
}

std::string MainSection(const std::string& root) {
  return "[Config:Main]\nRootURL='" + root +
         "' RemoteConfigFile='remote.ini' StatusFile='state.dat'\n";
}

// Pins the locale the child processes inherit: language 1033, code page 1252.
class CliFixture : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("LC_ALL");
    had_lc_all_ = old != nullptr;
    if (had_lc_all_) old_lc_all_ = old;
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  void TearDown() override {
    if (had_lc_all_) {
      ::setenv("LC_ALL", old_lc_all_.c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

  // The configuration archive with the language files and `members`.
  void WriteArchive(const std::string& path, std::map<std::string, std::string> members) const {
    members.insert(kLanguage.begin(), kLanguage.end());
    scratch_.Write(path, ArchiveBytes(members));
  }

  test::ToolRun Cli(const std::vector<std::string>& args) const {
    return test::RunTool(VASKPATCHER_CLI_PATH, args, scratch_);
  }
  // Runs with the archive scratch_/skin.conf and client_ as client folder.
  test::ToolRun CliWithSkin(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", scratch_ / "skin.conf", "--client-dir", client_.path()});
    return Cli(args);
  }

  test::TempDir client_;
  test::TempDir scratch_;

 private:
  bool had_lc_all_ = false;
  std::string old_lc_all_;
};

// A remote folder reached through file://, whose remote file completes the
// run at once.
class StartupThreadedIntegrationTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    remote_.Write("remote.ini", "[Main]\nForce_Start=true\n");
    config_ = MainSection("file://" + remote_.path());
  }

  static constexpr const char* kNormalRun = "Getting info\nDone\n";
  test::TempDir remote_;
  std::string config_;
};

struct ModeCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;     // stdout; kNormalRun for the normal run
  bool tmp_exe_stays;  // "@ucu" removes it
};

class StartupModeThreadedIntegrationTest : public StartupThreadedIntegrationTest,
                                           public testing::WithParamInterface<ModeCase> {};

TEST_P(StartupModeThreadedIntegrationTest, FirstArgumentSelectsTheMode) {
  const ModeCase& c = GetParam();
  WriteArchive("skin.conf", {{"config.ini", config_}});
  client_.Write("tmp.exe", "new build");
  const test::ToolRun run = CliWithSkin(c.args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(FileExists(client_ / "tmp.exe"), c.tmp_exe_stays);
  EXPECT_FALSE(FileExists(client_ / "copy")) << "no copy outside mode @qldcqt";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupModeThreadedIntegrationTest,
    testing::Values(
        ModeCase{"NoArgument", {}, "Getting info\nDone\n", true},
        ModeCase{"UcuRemovesTmpExeQuietly", {"@ucu"}, "", false},
        ModeCase{"UcuInOtherCaseRunsNormally", {"@UCU"}, "Getting info\nDone\n", true},
        ModeCase{
            "QldcqtInOtherCaseRunsNormally", {"@Qldcqt", "copy"}, "Getting info\nDone\n", true},
        ModeCase{"QldcqtWithoutFileRunsNormally", {"@qldcqt"}, "Getting info\nDone\n", true},
        ModeCase{"QldcqtWithEmptyFileRunsNormally", {"@qldcqt", ""}, "Getting info\nDone\n", true},
        ModeCase{"UnknownArgumentRunsNormally", {"ucu"}, "Getting info\nDone\n", true},
        ModeCase{"QuietPrintsNothing", {"--quiet"}, "", true}),
    test::CaseName());

TEST_F(StartupThreadedIntegrationTest, HandOverCopiesItselfOverTheTargetWhichRemovesTmpExe) {
  WriteArchive("skin.conf", {{"config.ini", config_}});
  client_.Write("vaskpatcher-cli", "old build");
  // The new build carries its configuration inside, as a published one does.
  const test::ToolRun embed = test::RunTool(
      VASKPACK_PATH, {"embed", VASKPATCHER_CLI_PATH, scratch_ / "skin.conf", client_ / "tmp.exe"},
      scratch_);
  ASSERT_EQ(embed.exit_code, 0) << embed.err;
  const std::string new_build = client_.Read("tmp.exe");

  const test::ToolRun run =
      test::RunTool(client_ / "tmp.exe", {"@qldcqt", "vaskpatcher-cli"}, scratch_);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(client_.Read("vaskpatcher-cli") == new_build) << "the target is the new build";
  struct stat info {};
  ASSERT_EQ(::stat((client_ / "vaskpatcher-cli").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 0100, 0u) << "and can be run";

  // The renewed program, started with "@ucu", removes tmp.exe on its own.
  for (int i = 0; i < 1200 && FileExists(client_ / "tmp.exe"); ++i) SleepMs(50);
  EXPECT_FALSE(FileExists(client_ / "tmp.exe"));
}

TEST_F(StartupThreadedIntegrationTest, EveryModeNeedsConfigIni) {
  WriteArchive("skin.conf", {});
  client_.Write("tmp.exe", "new build");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"@ucu"}, {"@qldcqt", "copy"}}) {
    SCOPED_TRACE(args.empty() ? "normal" : args[0]);
    test::ExpectOneLineError(CliWithSkin(args), 1, kNoConfigurationText);
    EXPECT_TRUE(FileExists(client_ / "tmp.exe"));
    EXPECT_FALSE(FileExists(client_ / "copy"));
  }
}

TEST_F(StartupThreadedIntegrationTest, EveryModeNeedsAStartUpScriptThatRuns) {
  struct ScriptCase {
    const char* name;
    bool present;
    std::string script;
    std::string message;
  };
  const std::vector<ScriptCase> cases = {
      {"Missing", false, "", "Vask Patcher: Could not load file \"main.js\""},
      {"Throws", true, "throw new Error('no skin today');", "Error: no skin today"},
      {"ReadsTheWindowTooEarly", true, "var t = mainWindow.title;",
       "ReferenceError: identifier 'mainWindow' undefined"},
  };
  client_.Write("tmp.exe", "new build");
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfArchiveWriter writer;
    writer.Add("config.ini", config_);
    if (c.present) writer.Add(kMainScript, c.script);
    MemoryStream out;
    ASSERT_TRUE(writer.WriteTo(out).ok());
    scratch_.Write("skin.conf", out.Take());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"@ucu"}}) {
      test::ExpectOneLineError(CliWithSkin(args), 1, c.message);
    }
    EXPECT_TRUE(FileExists(client_ / "tmp.exe")) << "no mode is reached";
  }
}

TEST_F(StartupThreadedIntegrationTest, EveryModeNeedsAConfigurationThatParses) {
  WriteArchive("skin.conf", {{"config.ini", "[Config:Main]\r\n\r\n[Bad]\r\n"}});
  client_.Write("tmp.exe", "new build");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"@ucu"}}) {
    SCOPED_TRACE(args.empty() ? "normal" : args[0]);
    test::ExpectOneLineError(CliWithSkin(args), 1, "Config parsing error around line 3");
    EXPECT_TRUE(FileExists(client_ / "tmp.exe"));
  }
}

TEST_F(StartupThreadedIntegrationTest, DebugSwitchReadsMissingMembersFromTools) {
  WriteArchive("skin.conf", {});
  client_.Write("Tools/config.ini", config_);
  client_.Write(std::string("Tools/") + kMainScript, kMainScriptText);
  const test::ToolRun run = CliWithSkin({"@vask_dbg"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kNormalRun);
  test::ExpectOneLineError(CliWithSkin({}), 1, kNoConfigurationText);
}

TEST_F(StartupThreadedIntegrationTest, WithoutAnyArchiveMembersAreLooseFilesOfTheClientFolder) {
  client_.Write("config.ini", config_);
  client_.Write(kMainScript, kMainScriptText);
  for (const auto& [name, bytes] : kLanguage) client_.Write(name, bytes);
  // No --config, nothing built in, no ".conf" beside the program; started
  // from another folder, the client folder is where the files are read.
  const test::ToolRun run = Cli({"--client-dir", client_.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kNormalRun);
}

TEST_F(StartupThreadedIntegrationTest, ConfFileBesideTheProgramIsFound) {
  ASSERT_TRUE(CopyFile(VASKPATCHER_CLI_PATH, client_ / "patcher.bin", false).ok());
  WriteArchive("skin.conf", {{"config.ini", config_}});
  ASSERT_TRUE(CopyFile(scratch_ / "skin.conf", client_ / "patcher.conf", false).ok());
  const test::ToolRun run = test::RunTool(client_ / "patcher.bin", {}, scratch_);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kNormalRun);
}

TEST_F(StartupThreadedIntegrationTest, ReadOnlyClientFolderWithoutPkexecCannotElevate) {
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

TEST_F(StartupThreadedIntegrationTest, CommandLineErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--config"}, {"--client-dir", ""}}) {
    SCOPED_TRACE(args[0]);
    const test::ToolRun run = Cli(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  test::ExpectOneLineError(Cli({"--config", scratch_ / "none.conf"}), 1,
                           "vaskpatcher-cli: " + (scratch_ / "none.conf") + ": no such file");
  test::ExpectOneLineError(Cli({"--client-dir", scratch_ / "none"}), 1,
                           "vaskpatcher-cli: " + (scratch_ / "none") + ": no such folder");
}

TEST_F(StartupThreadedIntegrationTest, ScriptsUseEveryBindingInTheConsole) {
  WriteArchive("skin.conf",
               {{"config.ini", config_ + "[Config:Misc]\nTitle='Demo'\n"},
                {kMainScript,
                 "var lib = require('lib\\\\util.js');\n"
                 "alert('loaded ', lib, ' ', typeof mainWindow);\n"
                 "var seen = [];\n"
                 "function OnEvent(name) {\n"
                 "  seen.push(name);\n"
                 "  if (name != 'COMPLETE') return;\n"
                 "  mainWindow.width = 640;\n"
                 "  alert(mainWindow.title, ' ', mainWindow.width, ' ', seen.join(','));\n"
                 "}\n"},
                {"Scripts/lib/util.js", "var helper = 1;\n'util v' + helper;\n"}});
  const test::ToolRun run = CliWithSkin({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kNormalRun);
  EXPECT_EQ(run.err,
            "Vask Patcher: loaded util v1 undefined\n"
            "Vask Patcher: Demo 640 STATUS,STATUS,COMPLETE\n");
}

TEST_F(StartupThreadedIntegrationTest, ScriptsStillReachTheArchiveWhenTheEngineGoes) {
  // A finalizer runs when the engine is torn down at exit; its require
  // reads the archive, which must still be there.
  WriteArchive("skin.conf", {{"config.ini", config_},
                             {kMainScript,
                              "var keep = {};\n"
                              "Duktape.fin(keep, function () { require('last.js'); });\n"
                              "function OnEvent(name) {}\n"},
                             {"Scripts/last.js", "alert('the last script ran');\n"}});
  const test::ToolRun run = CliWithSkin({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "Vask Patcher: the last script ran\n");
}

// --- Whole runs against the HTTP test server. ---

struct ServerCase {
  std::string name;
  std::string remote_ini;  // served as remote.ini
  bool reachable;
  int exit_code;
  std::string out;
};

class CliServerThreadedIntegrationTest : public CliFixture,
                                         public testing::WithParamInterface<ServerCase> {};

TEST_P(CliServerThreadedIntegrationTest, StatusLinesAndExitCode) {
  const ServerCase& c = GetParam();
  test::TempDir server_root;
  server_root.Write("remote.ini", c.remote_ini);
  test::HttpTestServer server(server_root.path());
  ASSERT_TRUE(server.ok()) << server.error();
  // Port 1 on the loopback refuses at once.
  WriteArchive("skin.conf",
               {{"config.ini", MainSection(c.reachable ? server.url() : "http://127.0.0.1:1/")}});
  const test::ToolRun run = CliWithSkin({});
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "") << "no progress bar off a terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliServerThreadedIntegrationTest,
    testing::Values(
        // The operator's text is in the ANSI code page (1252 here) and
        // reaches the terminal as UTF-8.
        ServerCase{"ForbiddenShowsThePolicyMessage",
                   "[Main]\nallow=false\npolicy_msg=Geschlossen f\xFCr heute\n", true, 1,
                   "Getting info\nGeschlossen f\xC3\xBCr heute\n"},
        ServerCase{"ForceStartCompletes", "[Main]\nallow=false\nForce_Start=true\n", true, 0,
                   "Getting info\nDone\n"},
        ServerCase{"UnreachableServerFails", "", false, 1, "Getting info\nNo contact\n"}),
    test::CaseName());

// The whole self-update: the running build downloads the one published for
// it, starts it and ends with 3; the new build copies itself over the old
// and hands on to the renewed program, which removes tmp.exe.
class SelfUpdateThreadedIntegrationTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ASSERT_TRUE(server_.ok()) << server_.error();
    const std::string config = MainSection(server_.url());
    WriteArchive("old.conf", {{"config.ini", config}});
    WriteArchive("new.conf", {{"config.ini", config}, {"version.txt", "2"}});
    old_build_ = Embed("old.conf", install_ / "vaskpatcher-cli");
    test::TempDir package;
    new_build_ = Embed("new.conf", package / "vaskpatcher-cli");
    const test::ToolRun make = test::RunTool(
        VASKPACK_PATH, {"patch", "make", server_root_ / "patcher.gpf", package.path()}, scratch_);
    ASSERT_EQ(make.exit_code, 0) << make.err;
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(new_build_.data()),
                        static_cast<uInt>(new_build_.size())));
    sum_ = sum;
  }

  // The CLI with the archive `conf` built in, as `out`; its bytes.
  std::string Embed(const std::string& conf, const std::string& out) const {
    const test::ToolRun embed = test::RunTool(
        VASKPACK_PATH, {"embed", VASKPATCHER_CLI_PATH, scratch_ / conf, out}, scratch_);
    EXPECT_EQ(embed.exit_code, 0) << embed.err;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The remote file publishing the new build under the keys `sum_key` and
  // `path_key`, with `extra` lines in [Patch].
  void Publish(const std::string& sum_key, const std::string& path_key,
               const std::string& extra = "") const {
    server_root_.Write("remote.ini", "[Main]\nfile_url=" + server_.url() + "\n[Patch]\n" + sum_key +
                                         "=" + sum_ + "\n" + path_key + "=patcher.gpf\n" + extra);
  }

  // Waits until the renewed program has removed tmp.exe from `folder`.
  static bool CleanedUp(const test::TempDir& folder) {
    for (int i = 0; i < 1200 && FileExists(folder / "tmp.exe"); ++i) SleepMs(50);
    return !FileExists(folder / "tmp.exe");
  }

  test::TempDir server_root_;
  test::HttpTestServer server_{server_root_.path()};
  test::TempDir install_;  // where the running patcher lives
  std::string old_build_;
  std::string new_build_;
  std::string sum_;
};

TEST_F(SelfUpdateThreadedIntegrationTest, HandsOverToTheNewBuild) {
  Publish("PatcherSumLinuxCli", "PatcherPathLinuxCli");
  const test::ToolRun run = test::RunTool(install_ / "vaskpatcher-cli", {}, scratch_);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.out, "Getting info\nUpdating patcher\n");
  EXPECT_TRUE(CleanedUp(install_));
  EXPECT_TRUE(install_.Read("vaskpatcher-cli") == new_build_) << "the old build was replaced";
}

TEST_F(SelfUpdateThreadedIntegrationTest, OnlyTheBuildPublishedForThisProgramReplacesIt) {
  // The Linux console program: the keys of the Windows window build (the
  // old ones), of the Linux window build and of the Windows console build
  // are not for it, and their absence is not worth a word.
  for (const auto& [sum_key, path_key] :
       {std::pair{"PatcherSum", "PatcherPath"}, std::pair{"PatcherSumLinux", "PatcherPathLinux"},
        std::pair{"PatcherSumWindowsCli", "PatcherPathWindowsCli"}}) {
    SCOPED_TRACE(sum_key);
    server_root_.Write("list.txt", "");
    Publish(sum_key, path_key, "PatchList=list.txt\n");
    const test::ToolRun run = test::RunTool(install_ / "vaskpatcher-cli", {}, scratch_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Getting info\nDone\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(FileExists(install_ / "tmp.exe"));
    EXPECT_TRUE(install_.Read("vaskpatcher-cli") == old_build_);
  }
}

TEST_F(SelfUpdateThreadedIntegrationTest, AClientFolderElsewhereIsUpdatedOnceThenPatched) {
  test::TempDir patch_files;
  patch_files.Write("notes/readme.txt", "patched");
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH,
      {"patch", "make", server_root_ / "0001.gpf", patch_files.path(), "--to-folder"}, scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  server_root_.Write("list.txt", "1 0001.gpf\n");
  Publish("PatcherSumLinuxCli", "PatcherPathLinuxCli", "PatchList=list.txt\n");

  // The program in its own folder, the client somewhere else: the running
  // program is what gets replaced, not a file of the client folder.
  const test::ToolRun first =
      test::RunTool(install_ / "vaskpatcher-cli", {"--client-dir", client_.path()}, scratch_);
  EXPECT_EQ(first.exit_code, 3) << first.err;
  EXPECT_EQ(first.out, "Getting info\nUpdating patcher\n");
  EXPECT_TRUE(CleanedUp(install_));
  EXPECT_TRUE(install_.Read("vaskpatcher-cli") == new_build_);
  EXPECT_FALSE(FileExists(client_ / "tmp.exe"));
  EXPECT_FALSE(FileExists(client_ / "vaskpatcher-cli"));

  // The renewed program is current: it patches.
  const test::ToolRun second =
      test::RunTool(install_ / "vaskpatcher-cli", {"--client-dir", client_.path()}, scratch_);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(client_.Read("notes/readme.txt"), "patched");
  EXPECT_TRUE(install_.Read("vaskpatcher-cli") == new_build_);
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
      "#!/bin/sh\n{ id -u; echo \"$HOME|$USER|$XDG_RUNTIME_DIR|$DBUS_SESSION_BUS_ADDRESS\"; "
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
  EXPECT_EQ(notes_.Read("started.txt"), std::to_string(uid_) + "\n" + home_ + "|nobody|" +
                                            runtime_ + "|unix:path=" + runtime_ +
                                            "/bus\n@qldcqt|vaskpatcher-cli|");
  EXPECT_EQ(OwnerOf(install_ / "tmp.exe"), uid_);
  EXPECT_EQ(OwnerOf(install_.path()), 0u);
}

}  // namespace
}  // namespace vask
