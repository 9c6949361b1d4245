#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace vask {

namespace {

// What a signal that ends the program while echo is off must put back, or
// the shell is left typing blind.
int g_quiet_tty = -1;
termios g_loud{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void RestoreEchoAndRaise(int signal) {
  if (g_quiet_tty >= 0) ::tcsetattr(g_quiet_tty, TCSANOW, &g_loud);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo back on whatever signal ends the program while the guard lives. A
// stop (Ctrl-Z) is left to the shell, which keeps a stopped job's terminal
// modes: echo back on there would show the rest of the passphrase.
class EchoGuard {
 public:
  EchoGuard(int tty, const termios& loud) {
    g_loud = loud;
    g_quiet_tty = tty;
    struct sigaction restore {};
    restore.sa_handler = RestoreEchoAndRaise;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &restore, &old_[i]);
  }
  EchoGuard(const EchoGuard&) = delete;
  EchoGuard& operator=(const EchoGuard&) = delete;
  ~EchoGuard() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &old_[i], nullptr);
    g_quiet_tty = -1;
  }

 private:
  struct sigaction old_[std::size(kEndingSignals)]{};
};

}  // namespace

void SetBinaryStandardOutput() {}

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(tty, &saved) != 0) {
    ::close(tty);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  std::string line;
  bool ended = false;
  {
    const EchoGuard guard(tty, saved);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    // Best effort: a prompt that does not show leaves the read as it was.
    [[maybe_unused]] const ssize_t shown = ::write(tty, prompt.data(), prompt.size());
    for (;;) {
      char c = 0;
      const ssize_t got = ::read(tty, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      line += c;
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
  }
  [[maybe_unused]] const ssize_t newline = ::write(tty, "\n", 1);
  ::close(tty);
  if (!ended && line.empty()) return std::nullopt;
  return line;
}

}  // namespace vask
