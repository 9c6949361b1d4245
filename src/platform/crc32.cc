#include "platform/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace vask {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong value = crc;
  // zlib takes at most what a uInt holds a call.
  while (size > 0) {
    const size_t n = std::min<size_t>(size, size_t{1} << 30);
    value = crc32(value, bytes, static_cast<uInt>(n));
    bytes += n;
    size -= n;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace vask
