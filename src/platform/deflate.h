// zlib streams made from bytes in memory, for the archives the patcher and
// its tool write.
#pragma once

#include <string>
#include <string_view>

namespace vask {

// zlib's compression levels: its default (6) and its best (9).
inline constexpr int kDeflateDefault = -1;
inline constexpr int kDeflateBest = 9;

// `input` as one zlib stream (header, deflate data, Adler-32), of any size.
// Throws std::bad_alloc when zlib cannot get memory, its only failure.
std::string Deflate(std::string_view input, int level = kDeflateDefault);

}  // namespace vask
