// Runs the real `vaskpack state` on state files in a temporary folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/database.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so the tool inherits
// the test's environment.
extern char** environ;

namespace vask {
namespace {

#ifdef VASKPACK_PATH

struct ToolRun {
  // Stays -1 if the tool could not be started, which matches no exit code expected here.
  int exit_code = -1;
  std::string out;
  std::string err;
};

class VaskpackStateTest : public testing::Test {
 protected:
  // Runs vaskpack with `args`, stdout and stderr going to files.
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    const std::string out_path = dir_ / "stdout";
    const std::string err_path = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty stdin the tool can't sit waiting for input from a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters because one test runs the tool several times with the same two files;
    // leftovers of a longer earlier output would otherwise be read again.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {VASKPACK_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, so `words` must not change or go away until
    // the spawn has returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    ToolRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VASKPACK_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of -1, so anything but zero means there
    // is no child to wait for.
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << VASKPACK_PATH;
      return run;
    }
    int status = 0;
    // A signal can interrupt waitpid, which then returns -1 with the child still running, so the
    // wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A tool killed by a signal gets 128 plus the signal's number, as in a shell: signal 11 gives
    // 139, which can't be mistaken for the 0, 1 or 2 expected here.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = dir_.Read("stdout");
    run.err = dir_.Read("stderr");
    return run;
  }

  test::TempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialized in the order of
  // their declaration.
  const std::string state_ = dir_ / "vask.dat";
};

// A failure is one line on stderr and nothing on stdout.
void ExpectOneLineError(const ToolRun& run, int exit_code, const std::string& line) {
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, line + "\n");
}

// A success leaves stderr empty, and stdout holds exactly `out`, including its line break.
void ExpectPrints(const ToolRun& run, const std::string& out) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, "");
}

TEST_F(VaskpackStateTest, GetOfAMissingFileIsZero) {
  ExpectPrints(Vaskpack({"state", "get", state_}), "0\n");
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(FileExists(state_));
}

TEST_F(VaskpackStateTest, SetWritesWhatThePatcherReads) {
  // Zero after 1 shows that the number can also be lowered. 2147483648 is the first value that
  // does not fit a signed 32-bit integer, and 4294967295 is the largest unsigned one.
  for (const uint32_t id : {1u, 0u, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(id);
    ExpectPrints(Vaskpack({"state", "set", state_, std::to_string(id)}), "");
    EXPECT_EQ(TDatabase(state_).GetPatchID(), id);
    ExpectPrints(Vaskpack({"state", "get", state_}), std::to_string(id) + "\n");
  }
}

TEST_F(VaskpackStateTest, GetReadsWhatThePatcherWroteAndSetKeepsOtherVariables) {
  {
    // The inner block destroys this object before the tool opens the same file.
    TDatabase database(state_);
    ASSERT_TRUE(database.SetSysVariable("note", std::string("kept")));
    ASSERT_TRUE(database.SetPatchID(42));
  }
  ExpectPrints(Vaskpack({"state", "get", state_}), "42\n");
  ExpectPrints(Vaskpack({"state", "set", state_, "43"}), "");
  // A new object, opened after the tool has run, so both values come from the file the tool left
  // behind.
  TDatabase database(state_);
  EXPECT_EQ(database.GetPatchID(), 43u);
  EXPECT_EQ(std::get<std::string>(database.GetSysVariable("note")), "kept");
}

TEST_F(VaskpackStateTest, RefusesFilesThatAreNoStateFiles) {
  dir_.Write("patch.grf", "Master of Magic, not a state file");
  const std::string other = dir_ / "patch.grf";
  const std::string message = "vaskpack: " + other + ": not a readable state file: data error";
  ExpectOneLineError(Vaskpack({"state", "get", other}), 1, message);
  // Set leaves such a file alone.
  ExpectOneLineError(Vaskpack({"state", "set", other, "5"}), 1, message);
  EXPECT_EQ(dir_.Read("patch.grf"), "Master of Magic, not a state file");
  // A folder is told apart from a file with the wrong content and gets its own message.
  ExpectOneLineError(Vaskpack({"state", "get", dir_.path()}), 1,
                     "vaskpack: " + dir_.path() + ": is a folder");
}

TEST_F(VaskpackStateTest, FailuresAndUsageErrors) {
  const std::string missing_folder = dir_ / "no/such/vask.dat";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string error_line;
  };
  const std::string usage = "usage: vaskpack state get FILE | state set FILE N";
  // Exit code 2 means the words don't form a command, and the usage line printed is that of the
  // subcommand if it was recognized. Exit code 1 means the command was understood but its number
  // or file was refused: 4294967296 is one more than 32 bits hold. The last case names a ".tmp"
  // file because that is what the tool tries to open first when it stores a number.
  const std::vector<Case> cases = {
      {"StateAlone", {"state"}, 2, usage},
      {"UnknownStateCommand", {"state", "reset", state_}, 2, usage},
      {"GetWithoutFile", {"state", "get"}, 2, "usage: vaskpack state get FILE"},
      {"GetTwoFiles", {"state", "get", state_, state_}, 2, "usage: vaskpack state get FILE"},
      {"SetWithoutNumber", {"state", "set", state_}, 2, "usage: vaskpack state set FILE N"},
      {"SetTooManyWords", {"state", "set", state_, "1", "2"}, 2,
       "usage: vaskpack state set FILE N"},
      {"SetLetters", {"state", "set", state_, "abc"}, 1,
       "vaskpack: abc: not a patch number (0 to 4294967295)"},
      {"SetNegative", {"state", "set", state_, "-1"}, 1,
       "vaskpack: -1: not a patch number (0 to 4294967295)"},
      {"SetBeyond32Bits", {"state", "set", state_, "4294967296"}, 1,
       "vaskpack: 4294967296: not a patch number (0 to 4294967295)"},
      {"SetEmpty", {"state", "set", state_, ""}, 1,
       "vaskpack: : not a patch number (0 to 4294967295)"},
      {"SetIntoMissingFolder", {"state", "set", missing_folder, "1"}, 1,
       "vaskpack: cannot open " + missing_folder + ".tmp: No such file or directory"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectOneLineError(Vaskpack(row.args), row.exit_code, row.error_line);
  }
  // The fixture starts each test with a new folder, so this proves that no refused command above
  // created the state file.
  EXPECT_FALSE(FileExists(state_));
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
