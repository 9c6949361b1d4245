// Where the running patcher lives. Set once at start-up, before any other
// thread exists; read from anywhere afterwards.
#pragma once

#include <string>

namespace vask {

// The executable's full path, e.g. "/games/ro/patcher".
const std::string& AppExePath();
// Its folder, with a trailing separator: the client folder.
const std::string& AppPath();
// Its file name.
const std::string& AppExeName();

// Sets the three from an executable path. Start-up passes the real one;
// tools and tests may pass any file path (its folder is then the client
// folder).
void SetAppExePath(const std::string& exe_path);

}  // namespace vask
