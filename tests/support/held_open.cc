/*
 * Starts a shell that opens the file and turns into sleep, then watches the child through /proc
 * until the hold is real. Success sets held_; a child that exits early is reaped on the spot, and
 * one that is merely slow stays in pid_ for Release, which the destructor also calls.
 */
#include "support/held_open.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/patience.h"

namespace vask::test {

HeldOpenElsewhere::HeldOpenElsewhere(const std::string& path) {
  // The shell keeps descriptor 3 when it becomes sleep.
  const char* argv[] = {"/bin/sh", "-c",         "exec 3<\"$1\" && exec sleep 600",
                        "sh",      path.c_str(), nullptr};
  if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    pid_ = -1;
    return;
  }
  // Held once descriptor 3 names the file and the shell has become sleep.
  const std::string fd = "/proc/" + std::to_string(pid_) + "/fd/3";
  const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    char target[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
    const std::string program = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    if (::access(fd.c_str(), F_OK) == 0 && program.find("sleep") != std::string::npos) {
      held_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // the shell could not open the file
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HeldOpenElsewhere::~HeldOpenElsewhere() { Release(); }

void HeldOpenElsewhere::Release() {
  held_ = false;
  // Guards repeated calls, and matters for -1 too: kill(-1) would signal every process this user
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace vask::test
