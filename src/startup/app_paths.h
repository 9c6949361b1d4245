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

// Sets the executable's path and name from `exe_path` and the client folder
// separately, for a front end that patches a client living elsewhere. A
// separator is added to `client_folder` when it lacks one; an empty one
// means the executable's folder.
void SetAppPaths(const std::string& exe_path, const std::string& client_folder);

}  // namespace vask
