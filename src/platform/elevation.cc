#include "platform/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"

extern char** environ;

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

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  const std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end == start ? std::string(".") : folders.substr(start, end - start);
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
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
  const std::string pkexec = FindOnPath("pkexec");
  if (pkexec.empty()) return false;

  std::vector<std::string> words = {pkexec, ToNativePath(exe_path)};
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
