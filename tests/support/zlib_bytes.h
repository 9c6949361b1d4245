// zlib-format compression for building fixtures in tests.
#pragma once

#include <string>

namespace vask::test {

// `plain` deflated in the zlib format at the default level.
std::string Compress(const std::string& plain);

}  // namespace vask::test
