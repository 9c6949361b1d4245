// vaskpack conf: build, list and read configuration archives.
#pragma once

#include "command.h"

namespace vask::pack {

inline constexpr const char* kConfUsage =
    "conf build DIR OUT | conf list ARCHIVE | conf get ARCHIVE NAME";

int RunConf(const Args& args);

}  // namespace vask::pack
