// How long a test waits for work on other threads or in other processes
// before it gives up: long enough for a loaded machine under a sanitizer,
// and never reached when nothing is wrong, so it costs nothing.
#pragma once

#include <chrono>

namespace vask::test {

inline constexpr std::chrono::seconds kPatience{120};

}  // namespace vask::test
