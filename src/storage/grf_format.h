// What the readers and writers of the GRF table versions share: the
// header's layout, the versions' limits and inflating an entry. Each table version has a
// file of its own behind TStorageGRF (grf_table_v1.cc: 0x100 to 0x103,
// grf_table_v2.cc: 0x200, grf_table_v3.cc: 0x300); this header is theirs
// and storage_grf.cc's only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vask::grf {

inline constexpr char kSignature[] = "Master of Magic";
inline constexpr size_t kSignatureLength = 15;
// What GRF Editor writes in the first 16 bytes of a version 0x300 archive,
// which readers of 0x300 take as well as "Master of Magic" and a zero byte.
inline constexpr char kEventHorizon[] = "Event Horizon\0RL";
inline constexpr size_t kLeadLength = 16;
// The first 30 bytes: lead, then the watermark (0x300: key) bytes.
inline constexpr size_t kLeadAndKeyLength = 30;
inline constexpr uint32_t kCountBias = 7;  // raw count = entries + seeds + 7 (not 0x300)
inline constexpr uint32_t kHeaderTableField = 30;
inline constexpr uint32_t kVersion2 = 0x200;
inline constexpr uint32_t kVersion3 = 0x300;

inline bool IsVersion1(uint32_t version) { return version >= 0x100 && version <= 0x103; }
inline bool IsKnownVersion(uint32_t version) {
  return IsVersion1(version) || version == kVersion2 || version == kVersion3;
}
inline uint64_t AlignUp8(uint64_t size) { return (size + 7) & ~uint64_t{7}; }

// The largest offset from the end of the header a table of `version` can
// store: 32 bits, but 64 for 0x300.
inline uint64_t MaxStoredOffset(uint32_t version) {
  return version == kVersion3 ? std::numeric_limits<uint64_t>::max()
                              : std::numeric_limits<uint32_t>::max();
}

// The 12 header bytes at offset 30 that name the table: for 0x300 its 64-bit
// offset and the entry count; before, a 32-bit offset, seeds 0 and the count
// with its bias.
std::string TableFields(uint32_t version, uint64_t table_offset, uint32_t count);

// Version 1 tables do not store which cipher an entry's data uses: map,
// terrain and animation files have only their first blocks enciphered.
uint8_t Version1CipherBit(std::string_view name);

// Inflates one zlib stream that must come to exactly `real_size` bytes. The
// output grows as bytes arrive rather than to what the archive claims.
bool Inflate(const std::string& input, uint32_t real_size, std::string& out);

// The compressed table blocks: 0x200 the two sizes, then the zlib stream;
// 0x300 a field of 4 zero bytes before them.
std::string TableBlock(uint32_t version, const std::string& table);
inline constexpr size_t TableBlockHeader(uint32_t version) { return version == kVersion3 ? 12 : 8; }

}  // namespace vask::grf
