// Adler-32, the check value of zlib streams, computed by the inflater itself
// so that it runs on vector instructions where the processor has them
// (zlib's own is scalar and was a tenth of opening a large archive).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vask {

inline constexpr uint32_t kAdler32Start = 1;

// `adler` carried on over `size` bytes at `data`.
uint32_t Adler32(uint32_t adler, const void* data, size_t size);
// The same without vector instructions, for comparing the two ways.
uint32_t Adler32Portable(uint32_t adler, const void* data, size_t size);

}  // namespace vask
