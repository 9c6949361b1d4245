// The compressed stream frame around the state file and RGZ patches: a gzip
// member's header and trailer (CRC-32 and length of the content, both
// little-endian) around a zlib stream, not around raw deflate. Standard gzip
// files are therefore refused, and standard gzip tools cannot read ours.
//
// Both calls stream in 32 KiB blocks and hold no more than a block of input
// and one of output, whatever the frame claims. Streams stay the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace vask {

// What made a frame unreadable or unwritable.
enum class FrameFault : uint8_t {
  kNone,
  kShortHeader,      // fewer than the ten fixed header bytes
  kBadHeader,        // identification bytes, method or flags not ours
  kTruncatedHeader,  // an announced extra field, name, comment or check ends early
  kNoBody,           // nothing after the header
  kBody,             // the zlib stream is damaged or ends early
  kShortTrailer,     // fewer than eight trailer bytes
  kCrcMismatch,      // the content's CRC-32 differs from the trailer's
  kLengthMismatch,   // the content's length differs from the trailer's
  kWriteFailed,      // the destination refused bytes
};

// The enumerator's name ("kCrcMismatch"), for messages and test output.
const char* FrameFaultName(FrameFault fault);

struct FrameStatus {
  FrameFault fault = FrameFault::kNone;
  // Every defect of the frame itself reads "data error"; a damaged body
  // carries zlib's text for its code ("data error", "buffer error", ...).
  std::string message;

  bool ok() const { return fault == FrameFault::kNone; }
  explicit operator bool() const { return ok(); }
};

// Reads one frame from `Source` at its position and appends the content to
// `Dest` at Dest's position. On success Source stands just after the
// trailer, so bytes that follow stay unread (Source must be able to seek
// back over the part of its last block that lies beyond the frame). On failure what was inflated
// before the defect stays in Dest.
FrameStatus ReadFramedStream(Stream& Source, Stream& Dest);

// Compresses `Source` from its position to its end into one frame written to
// `Dest`: flags, time, extra flags and operating system all 0, the body at
// zlib's default level.
FrameStatus WriteFramedStream(Stream& Source, Stream& Dest);

}  // namespace vask
