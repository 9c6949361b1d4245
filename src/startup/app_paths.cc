#include "startup/app_paths.h"

#include "platform/fs.h"

namespace vask {

namespace {

std::string g_exe_path;
std::string g_path;
std::string g_name;

}  // namespace

const std::string& AppExePath() { return g_exe_path; }
const std::string& AppPath() { return g_path; }
const std::string& AppExeName() { return g_name; }

void SetAppExePath(const std::string& exe_path) {
  g_exe_path = exe_path;
  g_path = ExtractFilePath(exe_path);
  g_name = ExtractFileName(exe_path);
}

void SetAppPaths(const std::string& exe_path, const std::string& client_folder) {
  SetAppExePath(exe_path);
  if (client_folder.empty()) return;
  g_path = WithTrailingSeparator(client_folder);
}

}  // namespace vask
