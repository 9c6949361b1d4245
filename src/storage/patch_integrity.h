// The integrity lines of the field's patches: an entry "data.integrity"
// whose text names other entries of the same patch with a CRC-32 each,
// "NAME=0xHHHHHHHH" a line. Tools disagree on what the CRC covers: the
// entry's inflated bytes (Thor's patch maker and most patchers) or its
// stored, compressed bytes (GRF Editor); a line holds when either matches.
// The entry is a check, never a file to install.
//
// Stateless functions; CheckIntegrity reads the patch it is given and
// nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crc32.h"  // the check value the lines carry
#include "storage/storage.h"

namespace vask {

class TStorageVask;

inline constexpr std::string_view kIntegrityEntry = "data.integrity";

struct TIntegrityLine {
  std::string_view Name;  // into the text that was parsed
  uint32_t Crc;
};

// Every line of the form NAME=VALUE whose VALUE is hexadecimal (1 to 8
// digits, "0x" before them or not, blanks around them ignored); other lines
// are skipped. NAME is taken as it stands, up to the last "=".
std::vector<TIntegrityLine> ParseIntegrity(std::string_view Text);

// What a line's CRC covers, for patches the operator's tool makes.
enum class TIntegrityCover : uint8_t { kDecompressed, kCompressed };

// "NAME=0xHHHHHHHH\r\n".
std::string IntegrityLine(std::string_view Name, uint32_t Crc);

// The CRC-32 of the zlib stream `Stored` inflated, or nothing when it does
// not inflate to exactly `RealSize` bytes.
std::optional<uint32_t> InflatedCrc32(std::string_view Stored, uint32_t RealSize);

struct TIntegrityResult {
  // seSuccess when every line holds (or the patch has none); seDataCorrupt
  // for a line that fails (or an integrity entry that cannot be read),
  // seFileNotFound for a line naming an entry the patch has no data for.
  TStorageError Error = seSuccess;
  std::string Entry;   // the entry concerned
  std::string Detail;  // in words, for the operator
  bool ok() const { return Error == seSuccess; }
};

// Checks every integrity line of the open patch against the patch's own
// entries. An entry whose stored bytes match no line's CRC is inflated (at
// most to its stated size) and its inflated bytes are checked; entries that
// share their stored bytes are inflated once.
TIntegrityResult CheckIntegrity(TStorageVask& Patch);

}  // namespace vask
