// vaskpack rgz: make RGZ patches from a folder and list their records.
#pragma once

#include "command.h"

namespace vask::pack {

// The forms of the family, for the tool's usage text.
inline constexpr const char* kRgzUsage = "rgz make OUT DIR | rgz list FILE";

// Runs `vaskpack rgz ...` with the words after "rgz"; returns the exit code
// (0 success, 1 failure, 2 usage error).
int RunRgz(const Args& args);

}  // namespace vask::pack
