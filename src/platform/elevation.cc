#include "platform/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {

namespace {

// pkexec's own answers: 126 the user dismissed the dialog, 127 not allowed
// or pkexec failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// Probe names can collide with a file left by another run; a few tries are
// plenty.
constexpr int kProbeTries = 8;

bool IsAdministratorsMember() { return true; }

// What the elevated run needs of the player's session: the display to show
// its window on and the language to speak. pkexec starts programs in a clean
// environment.
constexpr const char* kSessionVariables[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANG", "LC_ALL", "LC_MESSAGES"};

// "NAME=value" for every session variable that is set; XAUTHORITY falls
// back to the file an X session uses by default, which root could not find
// under its own home.
std::vector<std::string> SessionAssignments() {
  std::vector<std::string> assignments;
  for (const char* name : kSessionVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      assignments.push_back(std::string(name) + "=" + value);
    } else if (std::string(name) == "XAUTHORITY" && std::getenv("DISPLAY") != nullptr) {
      const char* home = std::getenv("HOME");
      const std::string cookie = std::string(home != nullptr ? home : "") + "/.Xauthority";
      if (home != nullptr && ::access(cookie.c_str(), R_OK) == 0) {
        assignments.push_back("XAUTHORITY=" + cookie);
      }
    }
  }
  return assignments;
}

}  // namespace

bool IsSuperUser() { return ::geteuid() == 0; }

bool NeedsElevation() {
  if (!IsAdministratorsMember()) return true;
  for (int attempt = 0; attempt < kProbeTries; ++attempt) {
    const std::string probe = "vaskneedle" + std::to_string(RandomBelow(9999999));
    auto file = FileStream::Open(probe, FileAccess::kReadWrite, FileShare::kExclusive,
                                 FileCreate::kCreateNew);
    if (file) {
      file->reset();
      DeleteFile(probe);
      return false;
    }
    if (file.status().sys_error() != EEXIST) return true;
  }
  return true;
}

bool RelaunchElevated(const std::string& exe_path, const std::vector<std::string>& args,
                      int& exit_code) {
  if (::geteuid() == 0) return false;
  const std::string pkexec = FindProgram("pkexec");
  if (pkexec.empty()) return false;

  std::vector<std::string> words = {pkexec};
  // The session goes along through env, unless the program's path would
  // read as one more assignment.
  const std::string program = ToNativePath(exe_path);
  const std::string env = FindProgram("env");
  if (!env.empty() && program.find('=') == std::string::npos) {
    words.push_back(env);
    for (std::string& assignment : SessionAssignments()) words.push_back(std::move(assignment));
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status)) return false;
  const int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed || code == kPkexecRefused) return false;
  exit_code = code;
  return true;
}

std::string CommandLineTail(const std::string& command_line) {
  const size_t n = command_line.size();
  size_t i = 0;
  while (i<n&& static_cast<unsigned char>(command_line[i])> ' ') {
    if (command_line[i] == '"') {
      const size_t close = command_line.find('"', i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else {
      ++i;
    }
  }
  return command_line.substr(i);
}

}  // namespace vask
