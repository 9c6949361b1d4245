// A file held open by another process that takes no lock on it, as a game
// running under Wine holds its archive: a child shell that opens the file
// on a descriptor and sleeps until the object goes out of scope. On Windows,
// where a game holds its files letting others only read them, a second run
// of this test program that opens the file so.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <string>

namespace vask::test {

class HeldOpenElsewhere {
 public:
  // Returns once the child holds `path` (a native path) open for reading.
  explicit HeldOpenElsewhere(const std::string& path);
  ~HeldOpenElsewhere();
  HeldOpenElsewhere(const HeldOpenElsewhere&) = delete;
  HeldOpenElsewhere& operator=(const HeldOpenElsewhere&) = delete;

  // Whether the child was started and holds the file.
  bool ok() const { return held_; }
  // Ends the child now; the file is no longer held.
  void Release();

 private:
#if defined(_WIN32)
  void* process_ = nullptr;  // the child's handle
#else
  pid_t pid_ = -1;
#endif
  bool held_ = false;
};

}  // namespace vask::test
