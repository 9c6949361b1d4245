// vaskpatcher-cli run as a real process: the start-up modes, the start-up
// messages, where the configuration comes from, and whole runs against a
// file:// folder and the HTTP test server.
#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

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

#include "cli_fixture.h"
#include "config/conf_writer.h"
#include "pipeline/checksums.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "release/release_check.h"
#include "release/signing.h"
#include "startup/startup.h"
#include "support/case_name.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using test::ArchiveBytes;
using test::CliFixture;
using test::kLanguage;
using test::kMainScript;
using test::kMainScriptText;
using test::MainSection;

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
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat((client_ / "vaskpatcher-cli").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 0100, 0u) << "and can be run";
#endif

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
  EXPECT_EQ(test::Lines(run.err),
            (std::vector<std::string>{"Vask Patcher: loaded util v1 undefined",
                                      "Vask Patcher: Demo 640 STATUS,STATUS,COMPLETE"}));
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
  EXPECT_EQ(test::Lines(run.err), std::vector<std::string>{"Vask Patcher: the last script ran"});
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
#ifdef _WIN32
constexpr const char* kCli = "vaskpatcher-cli.exe";
constexpr const char* kOwnSumKey = "PatcherSumWindowsCli";
constexpr const char* kOwnPathKey = "PatcherPathWindowsCli";
// The keys of the other builds: the window's on both systems, the Linux
// console program's.
const std::pair<const char*, const char*> kOtherKeys[] = {
    {"PatcherSum", "PatcherPath"},
    {"PatcherSumLinux", "PatcherPathLinux"},
    {"PatcherSumLinuxCli", "PatcherPathLinuxCli"}};
#else
constexpr const char* kCli = "vaskpatcher-cli";
constexpr const char* kOwnSumKey = "PatcherSumLinuxCli";
constexpr const char* kOwnPathKey = "PatcherPathLinuxCli";
// The keys of the other builds: the Windows window build's (the old ones),
// the Linux window build's and the Windows console build's.
const std::pair<const char*, const char*> kOtherKeys[] = {
    {"PatcherSum", "PatcherPath"},
    {"PatcherSumLinux", "PatcherPathLinux"},
    {"PatcherSumWindowsCli", "PatcherPathWindowsCli"}};
#endif

class SelfUpdateThreadedIntegrationTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ASSERT_TRUE(server_.ok()) << server_.error();
    MakeBuilds("", "");
  }

  // The running build and the published one, each with `*_main` added to
  // its [Config:Main] section.
  void MakeBuilds(const std::string& old_main, const std::string& new_main) {
    const std::string config = MainSection(server_.url());
    WriteArchive("old.conf", {{"config.ini", config + old_main}});
    WriteArchive("new.conf", {{"config.ini", config + new_main}, {"version.txt", "2"}});
    old_build_ = Embed("old.conf", install_ / kCli);
    test::TempDir package;
    new_build_ = Embed("new.conf", package / kCli);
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

  // Patch 1, notes/readme.txt ("patched") into the client folder, and the
  // patch list naming it.
  void ServeReadmePatch() const {
    test::TempDir patch_files;
    patch_files.Write("notes/readme.txt", "patched");
    const test::ToolRun make = test::RunTool(
        VASKPACK_PATH,
        {"patch", "make", server_root_ / "0001.gpf", patch_files.path(), "--to-folder"}, scratch_);
    ASSERT_EQ(make.exit_code, 0) << make.err;
    server_root_.Write("list.txt", "1 0001.gpf\n");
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
  Publish(kOwnSumKey, kOwnPathKey);
  const test::ToolRun run = test::RunTool(install_ / kCli, {}, scratch_);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.out, "Getting info\nUpdating patcher\n");
  EXPECT_TRUE(CleanedUp(install_));
  EXPECT_TRUE(install_.Read(kCli) == new_build_) << "the old build was replaced";
}

TEST_F(SelfUpdateThreadedIntegrationTest, OnlyTheBuildPublishedForThisProgramReplacesIt) {
  // The keys of the other builds are not for this program, and their
  // absence is not worth a word.
  for (const auto& [sum_key, path_key] : kOtherKeys) {
    SCOPED_TRACE(sum_key);
    server_root_.Write("list.txt", "");
    Publish(sum_key, path_key, "PatchList=list.txt\n");
    const test::ToolRun run = test::RunTool(install_ / kCli, {}, scratch_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Getting info\nDone\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(FileExists(install_ / "tmp.exe"));
    EXPECT_TRUE(install_.Read(kCli) == old_build_);
  }
}

TEST_F(SelfUpdateThreadedIntegrationTest, AClientFolderElsewhereIsUpdatedOnceThenPatched) {
  ServeReadmePatch();
  Publish(kOwnSumKey, kOwnPathKey, "PatchList=list.txt\n");

  // The program in its own folder, the client somewhere else: the running
  // program is what gets replaced, not a file of the client folder.
  const test::ToolRun first =
      test::RunTool(install_ / kCli, {"--client-dir", client_.path()}, scratch_);
  EXPECT_EQ(first.exit_code, 3) << first.err;
  EXPECT_EQ(first.out, "Getting info\nUpdating patcher\n");
  EXPECT_TRUE(CleanedUp(install_));
  EXPECT_TRUE(install_.Read(kCli) == new_build_);
  EXPECT_FALSE(FileExists(client_ / "tmp.exe"));
  EXPECT_FALSE(FileExists(client_ / kCli));

  // The renewed program is current: it patches.
  const test::ToolRun second =
      test::RunTool(install_ / kCli, {"--client-dir", client_.path()}, scratch_);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(client_.Read("notes/readme.txt"), "patched");
  EXPECT_TRUE(install_.Read(kCli) == new_build_);
}

// Signed releases across a self-update: the running build trusts one key,
// the build it is replaced with another; each takes only what its own key
// signed, so an operator changes keys by publishing a build.
class SignedSelfUpdateThreadedIntegrationTest : public SelfUpdateThreadedIntegrationTest {
 protected:
  static TMinisignSecretKey NewKey() {
    Result<TMinisignSecretKey> key = GenerateMinisignKey();
    EXPECT_TRUE(key.ok()) << key.message();
    return key.ok() ? *key : TMinisignSecretKey{};
  }
  static std::string Keys(const TMinisignSecretKey& key) {
    return " ReleaseKeys='" + MinisignKeyLine(key.Public()) + "'\n";
  }

  // sums.txt naming `files` of the server as they are now, signed by `key`
  // as release `seq`.
  void SignRelease(const std::vector<std::string>& files, const TMinisignSecretKey& key,
                   int seq) const {
    std::string sums;
    for (const std::string& name : files)
      sums += ChecksumLine(Sha256::HexOf(server_root_.Read(name)), name);
    server_root_.Write("sums.txt", sums);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const Result<std::string> signature = SignMinisign(
        sums, key,
        "seq=" + std::to_string(seq) + " expires=" + FormatUtc(now + std::chrono::hours(24)));
    ASSERT_TRUE(signature.ok()) << signature.message();
    server_root_.Write("sums.txt.minisig", *signature);
  }

  const TMinisignSecretKey old_key_ = NewKey();
  const TMinisignSecretKey new_key_ = NewKey();
};

TEST_F(SignedSelfUpdateThreadedIntegrationTest, ANewBuildBringsTheKeyOfTheNextRelease) {
  MakeBuilds(Keys(old_key_), Keys(new_key_));
  ServeReadmePatch();
  Publish(kOwnSumKey, kOwnPathKey, "PatchList=list.txt\nChecksums=sums.txt\n");

  // The last release under the old key brings the new build.
  SignRelease({"patcher.gpf"}, old_key_, 1);
  const test::ToolRun first = test::RunTool(install_ / kCli, {}, scratch_);
  EXPECT_EQ(first.exit_code, 3) << first.out << first.err;
  EXPECT_TRUE(CleanedUp(install_));
  ASSERT_TRUE(install_.Read(kCli) == new_build_) << "the old build was replaced";

  // The next is signed by the new key alone, which the old build refuses.
  SignRelease({"patcher.gpf", "list.txt", "0001.gpf"}, new_key_, 2);
  test::TempDir elsewhere;
  elsewhere.Write(kCli, old_build_);
  MakeExecutable(elsewhere / kCli);
  const test::ToolRun old_one = test::RunTool(elsewhere / kCli, {}, scratch_);
  EXPECT_EQ(old_one.exit_code, 1) << old_one.out << old_one.err;
  EXPECT_FALSE(FileExists(elsewhere / "notes/readme.txt"));

  const test::ToolRun second = test::RunTool(install_ / kCli, {}, scratch_);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(install_.Read("notes/readme.txt"), "patched");
}

// The remote configuration is not signed: whoever can change it can offer
// any build with its matching CRC. The release names the real one, so
// another is neither run nor put in the program's place.
TEST_F(SignedSelfUpdateThreadedIntegrationTest, ABuildTheReleaseDoesNotNameIsNeverRun) {
  MakeBuilds(Keys(old_key_), Keys(old_key_));
  Publish(kOwnSumKey, kOwnPathKey, "Checksums=sums.txt\n");
  SignRelease({"patcher.gpf"}, old_key_, 1);
  // Another build in its place, announced with its own CRC.
  test::TempDir package;
  const std::string other = new_build_ + "tampered";
  package.Write(kCli, other);
  const test::ToolRun make = test::RunTool(
      VASKPACK_PATH, {"patch", "make", server_root_ / "patcher.gpf", package.path()}, scratch_);
  ASSERT_EQ(make.exit_code, 0) << make.err;
  char sum[9];
  std::snprintf(
      sum, sizeof sum, "%08lx",
      crc32(0, reinterpret_cast<const Bytef*>(other.data()), static_cast<uInt>(other.size())));
  sum_ = sum;
  Publish(kOwnSumKey, kOwnPathKey, "Checksums=sums.txt\n");

  const test::ToolRun run = test::RunTool(install_ / kCli, {}, scratch_);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_FALSE(FileExists(install_ / "tmp.exe"));
  EXPECT_TRUE(install_.Read(kCli) == old_build_) << "nothing replaced";
}

}  // namespace
}  // namespace vask
