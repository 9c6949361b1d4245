// The self-update hand-over between a running patcher and the new build it
// downloaded: the new build is written as kNewPatcherName beside the running
// executable (which need not be in the client folder) and started there with
// kCopyOverSwitch and the old executable's plain file name; it copies itself
// over that file of its own folder and starts the copy with kCleanUpSwitch,
// which removes kNewPatcherName. Old and new builds must agree on all three,
// and on the name being a plain one: it never carries a folder.
#pragma once

#include <string>

namespace vask {

inline constexpr const char* kNewPatcherName = "tmp.exe";
inline constexpr const char* kCopyOverSwitch = "@qldcqt";
inline constexpr const char* kCleanUpSwitch = "@ucu";

// Whether the argument of kCopyOverSwitch names a file the new build may
// replace: a plain file name, taken in the new build's folder. Anything with a
// folder part (a separator of either kind, hence also absolute paths and
// "../x") and the names "." and ".." are refused, so the switch cannot
// overwrite a file elsewhere.
inline bool IsCopyOverName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of("/\\") == std::string::npos;
}

// The command line that starts the new build `NewPatcher` to copy itself
// over `OldName`, the plain name of a file in its own folder.
inline std::string CopyOverCommand(const std::string& NewPatcher, const std::string& OldName) {
  return "\"" + NewPatcher + "\" " + kCopyOverSwitch + " \"" + OldName + "\"";
}

// The command line that starts the renewed `Patcher` to remove the new
// build's temporary file.
inline std::string CleanUpCommand(const std::string& Patcher) {
  return "\"" + Patcher + "\" " + kCleanUpSwitch;
}

}  // namespace vask
