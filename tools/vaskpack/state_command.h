// vaskpack state: read and set the last applied patch's number in a state
// file, the way the patcher reads and writes it.
#pragma once

#include "command.h"

namespace vask::pack {

// The forms of the family, for the tool's usage text.
inline constexpr const char* kStateUsage = "state get FILE | state set FILE N";

// Runs `vaskpack state ...` with the words after "state"; returns the exit
// code (0 success, 1 failure, 2 usage error).
int RunState(const Args& args);

}  // namespace vask::pack
