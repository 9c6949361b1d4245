// The configuration archive built into an executable: an ELY archive
// appended to the executable file, found through a fixed trailer that ends
// the file:
//
//   offset  size  field
//   0       8     magic "VASKELY\x1A"
//   8       8     archive offset from the start of the file, little-endian
//   16      8     archive length in bytes, little-endian
//
// A trailer counts only when offset + length + 24 is exactly the file size;
// anything else means the file holds no archive.
//
// Ownership: the stream OpenEmbeddedArchive returns owns the open file and
// keeps it open (others may read, nobody may write) until it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/stream.h"

namespace vask {

inline constexpr size_t kEmbeddedTrailerSize = 24;
inline constexpr char kEmbeddedTrailerMagic[8] = {'V', 'A', 'S', 'K', 'E', 'L', 'Y', '\x1A'};

// Where an embedded archive lies inside its file.
struct EmbeddedArchiveSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Reads the trailer at the end of `file`. Nothing when the file ends without
// one or the trailer does not fit the file's size; `damaged` (when given)
// tells whether a trailer's magic was there all the same.
std::optional<EmbeddedArchiveSpan> FindEmbeddedArchive(Stream& file, bool* damaged = nullptr);

// A read-only stream over the archive embedded in the file at `path`, or
// nullptr when the file cannot be read or holds no archive. On Windows the
// program's RCDATA resource "config" comes first, then the trailer.
std::unique_ptr<Stream> OpenEmbeddedArchive(const std::string& path);
// Only the archive behind the trailer.
std::unique_ptr<Stream> OpenAppendedArchive(const std::string& path);
// The same for the running executable.
std::unique_ptr<Stream> OpenOwnEmbeddedArchive();

// Writes `out_path`: the program part of `exe_path` (without an archive it
// already carries, so that embedding again replaces instead of stacking),
// then `archive` and the trailer. The result keeps the permission bits of
// `exe_path` and replaces `out_path` at once (written beside it, then
// renamed). An `exe_path` whose trailer is damaged is refused. The archive
// bytes are not checked here.
Status WriteEmbeddedArchive(const std::string& exe_path, const std::string& archive,
                            const std::string& out_path);

}  // namespace vask
