#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vask {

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
  ::tcsetattr(tty, TCSAFLUSH, &quiet);
  // Best effort: a prompt that does not show leaves the read as it was.
  [[maybe_unused]] const ssize_t shown = ::write(tty, prompt.data(), prompt.size());
  std::string line;
  bool ended = false;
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
  [[maybe_unused]] const ssize_t newline = ::write(tty, "\n", 1);
  ::close(tty);
  if (!ended && line.empty()) return std::nullopt;
  return line;
}

}  // namespace vask
