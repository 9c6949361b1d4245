// vaskpack patch: build the patcher's own patch archives from a folder,
// list them, and apply any patch the patcher accepts (patch archive, GRF or
// RGZ) to a client folder exactly as the patcher would.
#pragma once

#include "command.h"

namespace vask::pack {

// The forms of the family, for the tool's usage text.
inline constexpr const char* kPatchUsage =
    "patch make OUT DIR [--version 48|33|32|16] [--target-grf NAME | --to-folder] "
    "[--signature vask|thor] [--integrity decompressed|compressed] [--delete NAME...] | "
    "patch list PATCH | patch verify PATCH | patch apply PATCH CLIENT_DIR [--default-grf NAME]";

// Runs `vaskpack patch ...` with the words after "patch"; returns the exit
// code (0 success, 1 failure, 2 usage error).
int RunPatch(const Args& args);

}  // namespace vask::pack
