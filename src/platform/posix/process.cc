#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/elevation.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {

namespace {

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` now, or reaps it in the background whenever it ends.
Result<int> Finish(pid_t pid, bool wait) {
  if (wait) return WaitFor(pid);
  std::thread([pid] { WaitFor(pid); }).detach();
  return 0;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `args` as `player`, in the player's environment. posix_spawn cannot
// change the user, so the child drops root's rights itself between fork and
// exec, calling nothing there but system calls; when any step fails, or root
// could be regained afterwards, it ends without running the program and the
// start fails. The program is never run with root's rights.
Result<int> SpawnAsPlayer(const TPlayer& player, std::vector<std::string> args, bool wait) {
  if (player.Uid == 0) {
    return Status::Error("cannot start " + args[0] + " for the player: the player is root", EPERM);
  }
  std::string program = args[0];
  if (program.find('/') == std::string::npos) {
    program = FindProgram(program);
    if (program.empty()) {
      return Status::Error("cannot start " + args[0] + ": " + std::strerror(ENOENT), ENOENT);
    }
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(player.Name.c_str(), player.Gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));
  std::vector<std::string> environment = PlayerEnvironment(player, CurrentEnvironment());
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);

  // The child reports a failure through the pipe; exec closes it unseen.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    return Status::Error("cannot start " + args[0] + ": " + std::strerror(error), error);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    int error = 0;
    if (::setpgid(0, 0) != 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
        ::setgid(player.Gid) != 0 || ::setuid(player.Uid) != 0) {
      error = errno;
    } else if (::setuid(0) == 0 || ::geteuid() == 0) {
      error = EPERM;
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Status::Error("cannot start " + args[0] + ": " + std::strerror(fork_error), fork_error);
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    WaitFor(pid);
    return Status::Error(
        "cannot start " + args[0] + " as " + player.Name + ": " + std::strerror(error), error);
  }
  return Finish(pid, wait);
}

// Starts `args` (the program first) in a new process group. An elevated run
// acting for a player starts it as that player.
Result<int> Spawn(std::vector<std::string> args, bool wait) {
  if (const TPlayer* player = ActingPlayer()) return SpawnAsPlayer(*player, std::move(args), wait);
  std::vector<char*> argv = Pointers(args);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return Status::Error("cannot start " + args[0] + ": " + std::strerror(error), error);
  }
  return Finish(pid, wait);
}

}  // namespace

Result<int> StartProcess(const std::string& command_line, bool wait) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty() || args[0].empty()) return Status::Error("empty command line", EINVAL);
  args[0] = ToNativePath(args[0]);
  for (size_t k = 1; k < args.size(); ++k) args[k] = AnsiToUtf8(args[k]);
  return Spawn(std::move(args), wait);
}

std::string FindProgram(const std::string& name) {
  const std::string folders = ProgramSearchPath();
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // An empty entry would mean the current folder: never searched.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

namespace {

bool IsWindowsProgram(const std::string& program) {
  return program.size() >= 4 && AsciiLowerCase(program.substr(program.size() - 4)) == ".exe";
}

}  // namespace

bool IsProgram(const std::string& Path) {
  if (IsWindowsProgram(Path)) return true;
  const std::string native = ToNativePath(Path);
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(native.c_str(), X_OK) == 0;
}

Result<int> StartClientProgram(const std::string& Program, const std::string& Parameters) {
  if (Program.empty()) return Status::Error("no program to start", EINVAL);
  std::vector<std::string> args;
  if (IsWindowsProgram(Program)) {
    const std::string wine = FindProgram("wine");
    if (!wine.empty()) args.push_back(wine);
  }
  args.push_back(ToNativePath(Program));
  // The parameters are a Windows command line tail: split by the same rules
  // behind a placeholder program name.
  std::vector<std::string> rest = SplitCommandLine("x " + Parameters);
  for (size_t k = 1; k < rest.size(); ++k) args.push_back(AnsiToUtf8(rest[k]));
  return Spawn(std::move(args), false);
}

Result<int> OpenWithDesktop(const std::string& Target) {
  const std::string opener = FindProgram("xdg-open");
  if (opener.empty()) return Status::Error("cannot open " + Target + ": no xdg-open", ENOENT);
  return Spawn({opener, Target}, false);
}

void LaunchProcess(const std::string& CommandLine, bool Wait) {
  (void)StartProcess(CommandLine, Wait);
}

std::vector<std::string> NativeArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace vask
