// Fixed-width integers in the byte orders of the archive formats: loads from
// and stores to byte pointers (no alignment needed), and appends to byte
// strings. Every format of the game's client keeps its integers least
// significant byte first; the GRF cipher's blocks are the one big-endian
// exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vask {

namespace byte_order_detail {

template <class T>
T LoadLittle(const void* from) {
  const auto* bytes = static_cast<const unsigned char*>(from);
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

template <class T>
void StoreLittle(void* to, T value) {
  auto* bytes = static_cast<unsigned char*>(to);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace byte_order_detail

inline uint16_t LoadLE16(const void* from) { return byte_order_detail::LoadLittle<uint16_t>(from); }
inline uint32_t LoadLE32(const void* from) { return byte_order_detail::LoadLittle<uint32_t>(from); }
inline uint64_t LoadLE64(const void* from) { return byte_order_detail::LoadLittle<uint64_t>(from); }

inline void StoreLE16(void* to, uint16_t value) { byte_order_detail::StoreLittle(to, value); }
inline void StoreLE32(void* to, uint32_t value) { byte_order_detail::StoreLittle(to, value); }
inline void StoreLE64(void* to, uint64_t value) { byte_order_detail::StoreLittle(to, value); }

inline void AppendLE16(std::string& out, uint16_t value) {
  char bytes[2];
  StoreLE16(bytes, value);
  out.append(bytes, sizeof bytes);
}
inline void AppendLE32(std::string& out, uint32_t value) {
  char bytes[4];
  StoreLE32(bytes, value);
  out.append(bytes, sizeof bytes);
}
inline void AppendLE64(std::string& out, uint64_t value) {
  char bytes[8];
  StoreLE64(bytes, value);
  out.append(bytes, sizeof bytes);
}

// Most significant byte first.
inline uint64_t LoadBE64(const void* from) {
  const auto* bytes = static_cast<const unsigned char*>(from);
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}
inline void StoreBE64(void* to, uint64_t value) {
  auto* bytes = static_cast<unsigned char*>(to);
  for (size_t i = 8; i-- > 0;) {
    bytes[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

}  // namespace vask
