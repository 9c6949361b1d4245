/*
 * Inflates zlib, raw deflate and gzip data, step by step or as a whole stream. Inflater::Step does
 * the work: a call takes some input, fills some output, adds both counts to the running result,
 * and returns false once Finish has recorded an outcome. The whole-stream functions loop on Step,
 * advance by the counts it reports, and differ in where input comes from and whether output goes
 * to a sink or a growing string. Output may run one byte past the limit, which tells an overlong
 * stream from one that ends exactly there.
 */
#include "platform/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/adler32.h"

namespace vask {

namespace {

// Input read and output handed on at a time. The buffers are not zeroed:
// only what was read or inflated into them is ever used, and most streams
// are far smaller than a block.
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

// zlib takes the wrapper from this number: negative means bare deflate without header or check
// value, 16 added means gzip. With MAX_WBITS at 15 the results are 15, -15 and 31.
int WindowBits(InflateFormat format) {
  switch (format) {
    case InflateFormat::kZlib: return MAX_WBITS;
    case InflateFormat::kRaw: return -MAX_WBITS;
    case InflateFormat::kGzip: return 16 + MAX_WBITS;
  }
  return MAX_WBITS;
}

// Works on a copy, so the byte counts survive. The status may already be kOk when the sink refuses
// the last block, and is overridden here.
InflateResult SinkFailed(InflateResult result) {
  result.status = InflateStatus::kSinkFailed;
  result.error = "";
  result.detail = "";
  return result;
}

}  // namespace

const char* InflateStatusName(InflateStatus status) {
  switch (status) {
    case InflateStatus::kOk: return "kOk";
    case InflateStatus::kTruncated: return "kTruncated";
    case InflateStatus::kCorrupt: return "kCorrupt";
    case InflateStatus::kTooLarge: return "kTooLarge";
    case InflateStatus::kReadFailed: return "kReadFailed";
    case InflateStatus::kSinkFailed: return "kSinkFailed";
    case InflateStatus::kNoMemory: return "kNoMemory";
  }
  return "unknown";
}

// --- step by step ---------------------------------------------------------

struct Inflater::State {
  z_stream z{};
  // Set only after inflateInit2 succeeds; until then neither inflateEnd nor the message in z may
  // be used.
  bool initialised = false;
  // A zlib stream's check value is ours to compute (Adler32 is faster than
  // zlib's); zlib still reads the trailer, whose last four bytes are kept.
  bool check = false;
  uint32_t adler = kAdler32Start;
  std::array<uint8_t, 4> tail{};
  ~State() {
    if (initialised) inflateEnd(&z);
  }

  // The trailer can arrive split over several steps, so old bytes shift left to make way: a tail
  // of 1 2 3 4 followed by the single byte 5 becomes 2 3 4 5.
  void KeepTail(const uint8_t* input, size_t consumed) {
    if (consumed == 0) return;  // `input` may then be null
    if (consumed >= tail.size()) {
      std::memcpy(tail.data(), input + consumed - tail.size(), tail.size());
      return;
    }
    std::memmove(tail.data(), tail.data() + consumed, tail.size() - consumed);
    std::memcpy(tail.data() + tail.size() - consumed, input, consumed);
  }
  // The check value is stored with its highest byte first.
  uint32_t Trailer() const {
    return uint32_t{tail[0]} << 24 | uint32_t{tail[1]} << 16 | uint32_t{tail[2]} << 8 | tail[3];
  }
};

Inflater::Inflater(InflateFormat format, uint64_t limit)
    : state_(std::make_unique<State>()), limit_(limit) {
  const int ret = inflateInit2(&state_->z, WindowBits(format));
  if (ret != Z_OK) {
    Finish(InflateStatus::kNoMemory, Z_MEM_ERROR);
    return;
  }
  state_->initialised = true;
  // If zlib cannot switch its own check off, `check` stays false and zlib goes on verifying the
  // data itself.
  if (format == InflateFormat::kZlib) state_->check = inflateValidate(&state_->z, 0) == Z_OK;
}

Inflater::~Inflater() = default;

// Returns false so that Step can pass it straight on as "no more steps". With Z_OK the error texts
// stay untouched, even for kTooLarge.
bool Inflater::Finish(InflateStatus status, int code) {
  done_ = true;
  result_.status = status;
  if (code != Z_OK) {
    result_.error = zError(code);
    const char* message = state_->initialised ? state_->z.msg : nullptr;
    result_.detail = message != nullptr ? message : result_.error;
  }
  return false;
}

bool Inflater::Step(const void* input, size_t size, bool input_ends, void* output, size_t room,
                    size_t& consumed, size_t& produced) {
  consumed = 0;
  produced = 0;
  if (done_) return false;
  // zlib wants somewhere to write even when there is no room.
  unsigned char nowhere = 0;
  if (output == nullptr) {
    output = &nowhere;
    room = 0;
  }
  const size_t given = std::min(size, kMaxZlibCount);
  size_t space = std::min(room, kMaxZlibCount);
  // One byte beyond the limit shows a stream that would run on.
  const uint64_t allowed = limit_ - result_.produced;
  // The subtraction cannot wrap, since passing the limit ends the stream. With limit 10 and 8
  // bytes produced, a large buffer is cut to 3; adding one never exceeds the caller's room.
  if (allowed < space) space = static_cast<size_t>(allowed) + 1;

  z_stream& z = state_->z;
  // The pointers are set afresh on each call, so the caller may move or reuse its buffers between
  // steps.
  z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));  // not const in zlib
  z.avail_in = static_cast<uInt>(given);
  z.next_out = static_cast<Bytef*>(output);
  z.avail_out = static_cast<uInt>(space);
  const int ret = inflate(&z, Z_NO_FLUSH);
  consumed = given - z.avail_in;
  produced = space - z.avail_out;
  result_.consumed += consumed;
  result_.produced += produced;
  if (state_->check) {
    state_->adler = Adler32(state_->adler, output, produced);
    state_->KeepTail(static_cast<const uint8_t*>(input), consumed);
  }

  if (result_.produced > limit_) return Finish(InflateStatus::kTooLarge, Z_OK);
  // All input taken, room left over, no end: only more input could help.
  const bool starved = z.avail_in == 0 && z.avail_out != 0 && size == given;
  switch (ret) {
    case Z_STREAM_END:
      // zlib stops taking input at the stream's end, so the tail now holds exactly the trailer,
      // even when other bytes follow it.
      if (state_->check && state_->Trailer() != state_->adler) {
        Finish(InflateStatus::kCorrupt, Z_DATA_ERROR);
        result_.detail = "incorrect data check";  // zlib's own words for it
        return false;
      }
      return Finish(InflateStatus::kOk, Z_OK);
    case Z_OK:
    // Z_BUF_ERROR only says that no progress was possible this time; the stream can go on with
    // more input or room.
    case Z_BUF_ERROR:
      if (input_ends && starved) return Finish(InflateStatus::kTruncated, Z_BUF_ERROR);
      return true;
    case Z_MEM_ERROR: return Finish(InflateStatus::kNoMemory, ret);
    default: return Finish(InflateStatus::kCorrupt, ret);  // data, dictionary, stream errors
  }
}

// --- whole streams ----------------------------------------------------------

InflateResult Inflate(std::string_view input, InflateFormat format, uint64_t limit,
                      const InflateSink& sink) {
  Inflater inflater(format, limit);
  const auto output = std::make_unique_for_overwrite<char[]>(kBlock);
  size_t at = 0;
  // A failed initialisation has already finished the inflater, and the loop is then skipped.
  bool going = !inflater.done();
  while (going) {
    size_t consumed = 0;
    size_t produced = 0;
    going = inflater.Step(input.data() + at, input.size() - at, true, output.get(), kBlock,
                          consumed, produced);
    at += consumed;
    // The block that breaks the limit is withheld from the sink. Blocks from a step that ends as
    // corrupt or truncated are still delivered, so what a sink received counts only once the
    // result is kOk.
    if (produced == 0 || inflater.result().status == InflateStatus::kTooLarge) continue;
    if (!sink(output.get(), produced)) return SinkFailed(inflater.result());
  }
  return inflater.result();
}

InflateResult Inflate(Stream& source, int64_t length, InflateFormat format, uint64_t limit,
                      const InflateSink& sink) {
  Inflater inflater(format, limit);
  if (inflater.done()) return inflater.result();
  const bool bounded = length >= 0;
  uint64_t left = bounded ? static_cast<uint64_t>(length) : 0;
  const size_t input_size =
      bounded ? static_cast<size_t>(std::min<uint64_t>(left, kBlock)) : kBlock;
  const auto input = std::make_unique_for_overwrite<char[]>(input_size);
  const auto output = std::make_unique_for_overwrite<char[]>(kBlock);
  size_t begin = 0;
  size_t end = 0;
  // A length of zero leaves nothing to read, and the first step reports the stream as truncated. A
  // negative length means reading until the source runs dry.
  bool input_ends = bounded && left == 0;
  bool going = true;
  while (going) {
    // Refills only when the previous input is used up, since a step may stop early because the
    // output block is full.
    if (begin == end && !input_ends) {
      begin = 0;
      if (bounded) {
        // A length of 100000 is read as 65536 and then 34464 bytes; a source that falls short of
        // either is a read failure, not a truncated stream.
        end = static_cast<size_t>(std::min<uint64_t>(left, input_size));
        if (!source.ReadExact(input.get(), end)) {
          InflateResult result = inflater.result();
          result.status = InflateStatus::kReadFailed;
          return result;
        }
        left -= end;
        input_ends = left == 0;
      } else {
        end = source.Read(input.get(), input_size);
        // Only an empty read marks the end; a short one just leads to another read.
        input_ends = end == 0;
      }
    }
    size_t consumed = 0;
    size_t produced = 0;
    going = inflater.Step(input.get() + begin, end - begin, input_ends, output.get(), kBlock,
                          consumed, produced);
    begin += consumed;
    if (produced == 0 || inflater.result().status == InflateStatus::kTooLarge) continue;
    if (!sink(output.get(), produced)) return SinkFailed(inflater.result());
  }
  return inflater.result();
}

InflateResult InflateToString(std::string_view input, InflateFormat format, uint64_t limit,
                              std::string& out) {
  out.clear();
  Inflater inflater(format, limit);
  // Room for one byte beyond the limit, to see a stream run past it.
  const uint64_t most = limit < out.max_size() ? limit + 1 : out.max_size();
  const uint64_t guess = std::max<uint64_t>(uint64_t{input.size()} * 4, 4096);
  // Ten bytes of input start with 4096 bytes of room, or with 101 when the limit is 100. The size
  // is at least one, so doubling it makes progress.
  out.resize(static_cast<size_t>(std::min(most, guess)));
  size_t filled = 0;
  size_t at = 0;
  bool going = !inflater.done();
  while (going) {
    if (filled == out.size()) {
      out.resize(static_cast<size_t>(std::min<uint64_t>(most, uint64_t{out.size()} * 2)));
    }
    size_t consumed = 0;
    size_t produced = 0;
    // The output address is taken anew each round because a resize may have moved the string.
    going = inflater.Step(input.data() + at, input.size() - at, true, out.data() + filled,
                          out.size() - filled, consumed, produced);
    at += consumed;
    filled += produced;
  }
  // Cuts off the unused room. After a failure the string keeps what was inflated so far, including
  // the one byte past the limit for kTooLarge.
  out.resize(filled);
  return inflater.result();
}

}  // namespace vask
