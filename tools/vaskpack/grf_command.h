// vaskpack grf: create, list, read, change, check and repack GRF archives.
#pragma once

#include <string>
#include <vector>

namespace vask::pack {

// The forms of the family, for the tool's usage text.
inline constexpr const char* kGrfUsage =
    "grf new FILE [--version 0x200|0x300] | grf list FILE | grf cat FILE NAME | "
    "grf add FILE NAME=PATH... | grf delete FILE NAME... | grf verify FILE | grf repack FILE | "
    "grf convert FILE --version 0x200|0x300";

// Runs `vaskpack grf ...` with the words after "grf"; returns the exit code
// (0 success, 1 failure, 2 usage error).
int RunGrfCommand(const std::vector<std::string>& args);

}  // namespace vask::pack
