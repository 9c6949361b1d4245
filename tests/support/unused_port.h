// A port on 127.0.0.1 that nothing listens on: taken from the system and
// given back at once, so a connection to it is refused.
#pragma once

namespace vask::test {

// Records a gtest failure and returns 0 when no port can be taken.
int UnusedPort();

}  // namespace vask::test
