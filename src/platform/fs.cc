#include "platform/fs.h"

#include <chrono>
#include <thread>

namespace vask {

void SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void EnsureFileFolder(const std::string& Path) {
  std::string path = Path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return;
  // The separator stays on: "a/b/c.txt" asks for "a\b\", while a bare "c.txt" has already
  // returned.
  CreateDirectories(path.substr(0, last + 1));
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && !IsPathSeparator(folder.back())) folder += '/';
  return folder;
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace vask
