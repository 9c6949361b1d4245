// zlib-format compression for building fixtures in tests.
#pragma once

#include <string>

namespace vask::test {

// `plain` deflated in the zlib format at the default level.
std::string Compress(const std::string& plain);

// `plain` deflated by zlib itself with `window_bits` as deflateInit2 takes
// them: 15 for the zlib format, -15 for raw deflate, 16 + 15 for a gzip
// member, which then carries `gzip_name` in its header when one is given.
std::string Deflate(const std::string& plain, int window_bits, const char* gzip_name = nullptr);

}  // namespace vask::test
