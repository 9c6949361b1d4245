// vaskpack embed: build a patcher with its configuration archive inside.
#pragma once

#include "command.h"

namespace vask::pack {

inline constexpr const char* kEmbedUsage = "embed EXE ARCHIVE OUT";

// Runs `vaskpack embed EXE ARCHIVE OUT` with the words after "embed";
// returns the exit code (0 success, 1 failure, 2 usage error).
int RunEmbed(const Args& args);

}  // namespace vask::pack
