// Runs the real `vaskpack state` on state files in a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "state/database.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

class VaskpackStateTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }

  test::TempDir dir_;
  // Must stay below dir_: members are initialised in the order of their declaration, and this one
  // is built from the folder's path.
  const std::string state_ = dir_ / "vask.dat";
};

// For runs that must succeed: the output has to match to the last newline, and the error output
// has to be empty.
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
  // The 0 comes after 1, so a set that wrote nothing would be noticed. 2147483648 is one more than
  // a signed 32-bit number holds, and 4294967295 is the largest unsigned one.
  for (const uint32_t id : {1u, 0u, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(id);
    ExpectPrints(Vaskpack({"state", "set", state_, std::to_string(id)}), "");
    // The database is a temporary that is gone at the end of this statement, before the tool opens
    // the same file again.
    EXPECT_EQ(TDatabase(state_).GetPatchID(), id);
    ExpectPrints(Vaskpack({"state", "get", state_}), std::to_string(id) + "\n");
  }
}

TEST_F(VaskpackStateTest, GetReadsWhatThePatcherWroteAndSetKeepsOtherVariables) {
  {
    // The inner block destroys this database before the tool runs on its file.
    TDatabase database(state_);
    ASSERT_TRUE(database.SetSysVariable("note", std::string("kept")));
    ASSERT_TRUE(database.SetPatchID(42));
  }
  ExpectPrints(Vaskpack({"state", "get", state_}), "42\n");
  ExpectPrints(Vaskpack({"state", "set", state_, "43"}), "");
  TDatabase database(state_);
  EXPECT_EQ(database.GetPatchID(), 43u);
  // std::get throws if the variable came back as another type, so this checks its type as well as
  // its text.
  EXPECT_EQ(std::get<std::string>(database.GetSysVariable("note")), "kept");
}

TEST_F(VaskpackStateTest, RefusesFilesThatAreNoStateFiles) {
  dir_.Write("patch.grf", "Master of Magic, not a state file");
  const std::string other = dir_ / "patch.grf";
  // Get and set give the same message, so set too has to read the existing file before it writes.
  const std::string message = "vaskpack: " + other + ": not a readable state file: data error";
  ExpectOneLineError(Vaskpack({"state", "get", other}), 1, message);
  // Set leaves such a file alone.
  ExpectOneLineError(Vaskpack({"state", "set", other, "5"}), 1, message);
  EXPECT_EQ(dir_.Read("patch.grf"), "Master of Magic, not a state file");
  ExpectOneLineError(Vaskpack({"state", "get", dir_.path()}), 1,
                     "vaskpack: " + dir_.path() + ": is a folder");
}

// A folder whose name is not ASCII, typed as a player would: the tool takes
// the command line the system hands over (the wide one on Windows, UTF-8
// bytes elsewhere) into the code page's spelling its paths are in.
TEST_F(VaskpackStateTest, AFolderWhoseNameIsNotAscii) {
  if (SystemAnsiCodePage() != 1252) GTEST_SKIP() << "the code page has no \"\xC3\xA9\"";
  const std::string folder = dir_ / "Caf\xE9";  // "Café" in code page 1252
  ASSERT_TRUE(CreateDirectories(folder));
  const std::string state = folder + "/vask.dat";
#if defined(_WIN32)
  const std::string typed = state;  // RunTool widens it from the code page
#else
  const std::string typed = ToNativePath(state);
#endif
  ExpectPrints(Vaskpack({"state", "set", typed, "7"}), "");
  EXPECT_EQ(TDatabase(state).GetPatchID(), 7u);
  ExpectPrints(Vaskpack({"state", "get", typed}), "7\n");
}

TEST_F(VaskpackStateTest, FailuresAndUsageErrors) {
  const std::string missing_folder = dir_ / "no/such/vask.dat";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string error_line;
    // That wording differs between systems, so such a case goes through a helper of its own.
    bool system_words = false;  // the system's own words follow error_line
  };
  // Without a known command the usage shows both forms. Once get or set is recognised, only that
  // command's form is shown.
  const std::string usage = "usage: vaskpack state get FILE | state set FILE N";
  // A wrong number of words exits with 2, a bad value in the right place with 1. 4294967296 is 2
  // to the power of 32, which would become 0 if it were cut to 32 bits. The missing folder shows
  // up in the name of a .tmp file, as set opens that first.
  const std::vector<Case> cases = {
      {"StateAlone", {"state"}, 2, usage},
      {"UnknownStateCommand", {"state", "reset", state_}, 2, usage},
      {"GetWithoutFile", {"state", "get"}, 2, "usage: vaskpack state get FILE"},
      {"GetTwoFiles", {"state", "get", state_, state_}, 2, "usage: vaskpack state get FILE"},
      {"SetWithoutNumber", {"state", "set", state_}, 2, "usage: vaskpack state set FILE N"},
      {"SetTooManyWords",
       {"state", "set", state_, "1", "2"},
       2,
       "usage: vaskpack state set FILE N"},
      {"SetLetters",
       {"state", "set", state_, "abc"},
       1,
       "vaskpack: abc: not a patch number (0 to 4294967295)"},
      {"SetNegative",
       {"state", "set", state_, "-1"},
       1,
       "vaskpack: -1: not a patch number (0 to 4294967295)"},
      {"SetBeyond32Bits",
       {"state", "set", state_, "4294967296"},
       1,
       "vaskpack: 4294967296: not a patch number (0 to 4294967295)"},
      {"SetEmpty",
       {"state", "set", state_, ""},
       1,
       "vaskpack: : not a patch number (0 to 4294967295)"},
      {"SetIntoMissingFolder",
       {"state", "set", missing_folder, "1"},
       1,
       "vaskpack: cannot open " + missing_folder + ".tmp: ",
       true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.system_words) {
      test::ExpectOneLineErrorFromSystem(Vaskpack(row.args), row.exit_code, row.error_line);
    } else {
      ExpectOneLineError(Vaskpack(row.args), row.exit_code, row.error_line);
    }
  }
  // No case may have created the state file, not even those that named it correctly and failed on
  // the number.
  EXPECT_FALSE(FileExists(state_));
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
