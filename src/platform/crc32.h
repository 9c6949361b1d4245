// CRC-32 (ISO 3309, zlib's): the check value GRF merges, patch integrity
// lines and the patcher's checksums name files and entries by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vask {

inline constexpr uint32_t kCrc32Start = 0;

// `crc` carried on over `size` bytes at `data`, any number of them.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32(std::string_view bytes) {
  return Crc32(kCrc32Start, bytes.data(), bytes.size());
}

}  // namespace vask
