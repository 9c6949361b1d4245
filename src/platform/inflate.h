// Bounded inflating of zlib streams, raw deflate data and gzip members. The
// output goes out in pieces (to a sink, or into a buffer the caller hands
// over step by step), never more than a limit of bytes, and every outcome
// comes back as a value: outside input can be truncated, damaged or made to
// inflate without end, and none of that is exceptional.
//
// Not safe for concurrent use; separate inflaters are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace vask {

enum class InflateFormat : uint8_t {
  kZlib,  // zlib header, deflate data, Adler-32
  kRaw,   // deflate data alone
  kGzip,  // one gzip member: header, deflate data, CRC-32 and length
};

enum class InflateStatus : uint8_t {
  kOk,          // the stream ended, within the limit
  kTruncated,   // the input ended before the stream did
  kCorrupt,     // not a stream of the format, or damaged
  kTooLarge,    // the stream holds more than the limit
  kReadFailed,  // the source stream could not be read
  kSinkFailed,  // the sink refused a piece
  kNoMemory,    // zlib could not get its state
};

// The enumerator's name ("kTooLarge"), for messages and test output.
const char* InflateStatusName(InflateStatus status);

inline constexpr uint64_t kNoInflateLimit = std::numeric_limits<uint64_t>::max();

struct InflateResult {
  InflateStatus status = InflateStatus::kOk;
  uint64_t produced = 0;  // bytes inflated and handed on
  uint64_t consumed = 0;  // input bytes the stream took; what follows its end is not counted
  // For kCorrupt, kTruncated and kNoMemory: zlib's word for its error code
  // ("data error", "buffer error", "need dictionary", "insufficient
  // memory"), and zlib's own account where it gave one ("incorrect data
  // check"), else the same word. Static texts; empty otherwise.
  const char* error = "";
  const char* detail = "";

  bool ok() const { return status == InflateStatus::kOk; }
  explicit operator bool() const { return ok(); }
};

// Receives the inflated bytes in order, a piece at a time; false refuses the
// piece and stops the inflating with kSinkFailed.
using InflateSink = std::function<bool(const char* bytes, size_t size)>;

// The stream in `input`. Bytes after its end are ignored.
InflateResult Inflate(std::string_view input, InflateFormat format, uint64_t limit,
                      const InflateSink& sink);
// The stream in the `length` bytes at `source`'s position (all that remain
// when negative); a source that gives fewer than `length` bytes is
// kReadFailed. The source is read in blocks and is left somewhere past the
// stream's last byte.
InflateResult Inflate(Stream& source, int64_t length, InflateFormat format, uint64_t limit,
                      const InflateSink& sink);
// The stream in `input`, inflated straight into `out` (replacing what it
// held), which grows as bytes arrive rather than to the limit.
InflateResult InflateToString(std::string_view input, InflateFormat format, uint64_t limit,
                              std::string& out);

// Step by step, for callers that feed input and take output in buffers of
// their own: a window over a table, a frame that must give back the input
// beyond the stream.
class Inflater {
 public:
  explicit Inflater(InflateFormat format, uint64_t limit = kNoInflateLimit);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Takes what it can of the `size` bytes at `input` and writes up to `room`
  // bytes at `output`; `consumed` and `produced` say how many. `input_ends`
  // says that no input follows these bytes: a stream that then needs more is
  // truncated. Returns false once the stream is over, ended or failed, and
  // result() says which; until then a step that takes nothing and gives
  // nothing wants more input or more room. A step that goes past the limit
  // produces up to one byte more than the limit and fails with kTooLarge.
  bool Step(const void* input, size_t size, bool input_ends, void* output, size_t room,
            size_t& consumed, size_t& produced);

  bool done() const { return done_; }
  // The outcome so far: kOk while the stream goes on.
  const InflateResult& result() const { return result_; }

 private:
  bool Finish(InflateStatus status, int code);

  struct State;
  std::unique_ptr<State> state_;
  uint64_t limit_;
  InflateResult result_;
  bool done_ = false;
};

}  // namespace vask
