// What the tests of vaskpatcher-cli as a process share: the language files
// and start-up script every configuration needs, archives made of members,
// and a fixture with a client folder, a scratch folder and the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/conf_writer.h"
#include "platform/stream.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask::test {

inline const std::map<std::string, std::string> kLanguage = {
    {"LanguageMap.ini", "[LangMap]\nlid1033='English.ini'\n"},
    {"Languages/Default.ini",
     "[Language]\ngetting_info='Getting info' failed_to_communicate='No contact' "
     "LangPatchingComplete='Done' update_patcher='Updating patcher'\n"},
};

// Every configuration needs its start-up script.
inline constexpr const char* kMainScript = "Scripts/main.js";
inline constexpr const char* kMainScriptText = "function OnEvent(name) {}\n";

inline std::string ArchiveBytes(const std::map<std::string, std::string>& members) {
  ConfArchiveWriter writer;
  if (!members.empty() && !members.contains(kMainScript)) writer.Add(kMainScript, kMainScriptText);
  for (const auto& [name, bytes] : members) writer.Add(name, bytes);
  MemoryStream out;
  EXPECT_TRUE(writer.WriteTo(out).ok());
  return out.Take();
}

inline std::string MainSection(const std::string& root) {
  return "[Config:Main]\nRootURL='" + root +
         "' RemoteConfigFile='remote.ini' StatusFile='state.dat'\n";
}

// Pins the locale the child processes inherit: language 1033, code page
// 1252 (on Windows they take the user's, which Wine makes the same without
// a language in the environment).
class CliFixture : public testing::Test {
 protected:
#ifndef _WIN32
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
#endif

  // The configuration archive with the language files and `members`.
  void WriteArchive(const std::string& path, std::map<std::string, std::string> members) const {
    members.insert(kLanguage.begin(), kLanguage.end());
    scratch_.Write(path, ArchiveBytes(members));
  }

  ToolRun Cli(const std::vector<std::string>& args) const {
    return RunTool(VASKPATCHER_CLI_PATH, args, scratch_);
  }
  // Runs with the archive scratch_/skin.conf and client_ as client folder.
  ToolRun CliWithSkin(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", scratch_ / "skin.conf", "--client-dir", client_.path()});
    return Cli(args);
  }

  TempDir client_;
  TempDir scratch_;

#ifndef _WIN32
 private:
  bool had_lc_all_ = false;
  std::string old_lc_all_;
#endif
};

}  // namespace vask::test
