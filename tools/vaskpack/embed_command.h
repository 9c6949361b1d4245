// vaskpack embed: build a patcher with its configuration archive inside,
// and for a Windows program the operator's name, description and icon.
#pragma once

#include "command.h"

namespace vask::pack {

inline constexpr const char* kEmbedUsage =
    "embed EXE ARCHIVE OUT [--icon FILE.ico] [--product-name TEXT] [--description TEXT]";

// Runs `vaskpack embed ...` with the words after "embed"; returns the exit
// code (0 success, 1 failure, 2 usage error).
int RunEmbed(const Args& args);

}  // namespace vask::pack
