// vaskpack checksums: the checksum file for a folder of patches, for
// operators without sha256sum.
#pragma once

#include "command.h"

namespace vask::pack {

inline constexpr const char* kChecksumsUsage = "checksums OUT DIR";

// Runs `vaskpack checksums ...` with the words after "checksums"; returns
// the exit code (0 success, 1 failure, 2 usage error).
int RunChecksums(const Args& args);

}  // namespace vask::pack
