// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes out of scope.
#pragma once

#include <string>
#include <vector>

namespace vask::test {

// Whether a file name may hold anything but "/" and NUL. Windows keeps "\"
// and device names ("con.txt") out of names: tests of what the tools do with
// such files have nothing to work on there.
#if defined(_WIN32)
inline constexpr bool kAnyFileName = false;
#else
inline constexpr bool kAnyFileName = true;
#endif

// The names of what is in `folder` (files and folders, not below them),
// sorted; a test failure when it cannot be listed.
std::vector<std::string> Listing(const std::string& folder);

class TempDir {
 public:
  TempDir();
  // The folder `name` inside `parent`, which must outlive it: a folder whose
  // parent is the test's own, so that what escapes from it lands where the
  // test sees it and goes with the test.
  TempDir(const TempDir& parent, const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with a trailing "/" ("\" on Windows, as GetCurrentDir gives it).
  const std::string& path() const { return path_; }
  // path() + relative.
  std::string operator/(const std::string& relative) const { return path_ + relative; }

  // Writes a file below the folder, creating its parent folders. `relative`
  // is the name as it is on disk: UTF-8, whatever the system.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace vask::test
