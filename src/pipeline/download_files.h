// The files a download leaves in the client folder: their names, and the
// CRC-32 that decides whether a published program differs from ours.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

// The CRC-32 of zlib and IEEE 802.3 over the whole file, read with other
// writers locked out; 0 when the file cannot be opened (a missing file).
uint32_t FileCrc32(const std::string& FileName);

// A checksum as eight upper-case hexadecimal digits ("0000ABCD").
std::string ChecksumText(uint32_t Crc);
// Whether `Published` (a sum from the remote configuration) names `Crc`;
// letter case does not matter.
bool SameChecksum(uint32_t Crc, const std::string& Published);

// The temporary file a program download goes to, relative to the client
// folder: the first character of `Name`, "_", a hash of `Name` in
// upper-case hex with at least four digits, ".tmp" ("client.exe" gives
// "c_87FB6411.tmp"). The hash runs over the UTF-16 code units of `Name`
// (ANSI code page) from the last to the first: unit + hash * 65599.
std::string DownloadTempName(const std::string& Name);

// The temporary file a patch download goes to: the first character of
// `Name`, "_", four upper-case hex digits of `Random` (below 65535), ".tmp".
std::string PatchTempName(const std::string& Name, uint32_t Random);

}  // namespace vask
