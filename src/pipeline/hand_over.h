// The self-update hand-over between a running patcher and the new build it
// downloaded: the new build is written as kNewPatcherName into the client
// folder and started with kCopyOverSwitch and the old file name; it copies
// itself over the old file and starts that copy with kCleanUpSwitch, which
// removes kNewPatcherName. Old and new builds must agree on all three.
#pragma once

#include <string>

namespace vask {

inline constexpr const char* kNewPatcherName = "tmp.exe";
inline constexpr const char* kCopyOverSwitch = "@qldcqt";
inline constexpr const char* kCleanUpSwitch = "@ucu";

// The command line that starts the new build `NewPatcher` to copy itself
// over the file `OldName` of the client folder.
inline std::string CopyOverCommand(const std::string& NewPatcher, const std::string& OldName) {
  return "\"" + NewPatcher + "\" " + kCopyOverSwitch + " \"" + OldName + "\"";
}

// The command line that starts the renewed `Patcher` to remove the new
// build's temporary file.
inline std::string CleanUpCommand(const std::string& Patcher) {
  return "\"" + Patcher + "\" " + kCleanUpSwitch;
}

}  // namespace vask
