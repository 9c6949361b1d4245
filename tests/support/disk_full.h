// A disk that fills up, through the operating system: while one of these
// lives, no file of this process (or of a program it starts) may grow past a
// given size, and a write beyond it fails with EFBIG ("File too large").
#pragma once

#if defined(__linux__)
#include <sys/resource.h>

#include <csignal>

namespace vask::test {

class DiskFullAt {
 public:
  explicit DiskFullAt(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal would end the process; the failed write is what is wanted.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~DiskFullAt() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  DiskFullAt(const DiskFullAt&) = delete;
  DiskFullAt& operator=(const DiskFullAt&) = delete;

 private:
  struct rlimit saved_ {};
  void (*handler_)(int) = nullptr;
};

}  // namespace vask::test
#endif
