#include "storage/frame.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/inflate.h"

namespace vask {

namespace {

// Read and inflated at a time. The buffers are not zeroed: only what was read
// or inflated into them is used, and most frames are far smaller.
constexpr size_t kBlock = 32768;
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;
constexpr uint8_t kId1 = 0x1F;
constexpr uint8_t kId2 = 0x8B;
constexpr uint8_t kDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;
constexpr uint8_t kFirstUnknownFlag = 32;
// Frame defects all carry zlib's text for a data error.
constexpr const char* kDataError = "data error";

FrameStatus Failure(FrameFault fault, std::string message) { return {fault, std::move(message)}; }
FrameStatus DataError(FrameFault fault) { return Failure(fault, kDataError); }

// Reads the source a block at a time for both the header and the body, and
// gives back what it read beyond the frame when done.
class BlockReader {
 public:
  explicit BlockReader(Stream& source)
      : source_(source), block_(std::make_unique_for_overwrite<uint8_t[]>(kBlock)) {}

  // True when a byte is buffered, reading the next block if need be.
  bool Fill() {
    if (begin_ < end_) return true;
    begin_ = 0;
    end_ = source_.Read(block_.get(), kBlock);
    return end_ > 0;
  }

  bool ReadByte(uint8_t& byte) {
    if (!Fill()) return false;
    byte = block_[begin_++];
    return true;
  }

  // Copies up to `count` bytes (or skips them when `out` is null); returns
  // how many there were.
  size_t Read(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count && Fill()) {
      const size_t n = std::min(count - done, end_ - begin_);
      if (out != nullptr) std::memcpy(out + done, block_.get() + begin_, n);
      begin_ += n;
      done += n;
    }
    return done;
  }

  uint8_t* data() { return block_.get() + begin_; }
  size_t available() const { return end_ - begin_; }
  void Consume(size_t count) { begin_ += count; }

  // Moves the source back over the bytes buffered but not consumed.
  bool GiveBack() {
    const size_t left = available();
    begin_ = end_;
    return left == 0 || source_.Seek(-static_cast<int64_t>(left), SeekOrigin::kCurrent) >= 0;
  }

 private:
  Stream& source_;
  std::unique_ptr<uint8_t[]> block_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Reads the optional header parts the flags announce.
FrameStatus SkipOptionalParts(BlockReader& in, uint8_t flags) {
  if (flags & kFlagExtra) {
    uint8_t length[2];
    if (in.Read(length, 2) != 2) return DataError(FrameFault::kTruncatedHeader);
    const size_t size = LoadLE16(length);
    if (in.Read(nullptr, size) != size) return DataError(FrameFault::kTruncatedHeader);
  }
  // Name, then comment: zero-terminated; nobody uses them.
  for (const uint8_t flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    uint8_t byte = 1;
    while (byte != 0) {
      if (!in.ReadByte(byte)) return DataError(FrameFault::kTruncatedHeader);
    }
  }
  if (flags & kFlagHeaderCrc) {
    if (in.Read(nullptr, 2) != 2) return DataError(FrameFault::kTruncatedHeader);
  }
  return {};
}

struct DeflateGuard {
  z_stream* z;
  ~DeflateGuard() { deflateEnd(z); }
};

}  // namespace

const char* FrameFaultName(FrameFault fault) {
  switch (fault) {
    case FrameFault::kNone: return "kNone";
    case FrameFault::kShortHeader: return "kShortHeader";
    case FrameFault::kBadHeader: return "kBadHeader";
    case FrameFault::kTruncatedHeader: return "kTruncatedHeader";
    case FrameFault::kNoBody: return "kNoBody";
    case FrameFault::kBody: return "kBody";
    case FrameFault::kShortTrailer: return "kShortTrailer";
    case FrameFault::kCrcMismatch: return "kCrcMismatch";
    case FrameFault::kLengthMismatch: return "kLengthMismatch";
    case FrameFault::kWriteFailed: return "kWriteFailed";
  }
  return "unknown";
}

FrameStatus ReadFramedStream(Stream& Source, Stream& Dest) {
  BlockReader in(Source);
  uint8_t header[kHeaderSize];
  if (in.Read(header, kHeaderSize) != kHeaderSize) return DataError(FrameFault::kShortHeader);
  if (header[0] != kId1 || header[1] != kId2 || header[2] != kDeflate ||
      header[3] >= kFirstUnknownFlag) {
    return DataError(FrameFault::kBadHeader);
  }
  FrameStatus status = SkipOptionalParts(in, header[3]);
  if (!status) return status;
  if (!in.Fill()) return DataError(FrameFault::kNoBody);

  // The zlib header is required: a raw deflate body (standard gzip) fails it.
  Inflater body(InflateFormat::kZlib);
  // The CRC and length are taken as the content goes out, which is the same
  // as reading Dest back from where it stood.
  const auto output = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t length = 0;
  for (bool going = !body.done(); going;) {
    const bool more = in.Fill();
    size_t consumed = 0;
    size_t produced = 0;
    going = body.Step(in.data(), in.available(), !more, output.get(), kBlock, consumed, produced);
    in.Consume(consumed);
    if (produced > 0) {
      if (!Dest.WriteAll(output.get(), produced)) {
        return Failure(FrameFault::kWriteFailed, "cannot write the inflated content");
      }
      crc = crc32(crc, output.get(), static_cast<uInt>(produced));
      length += produced;
    }
  }
  if (!body.result().ok()) return Failure(FrameFault::kBody, body.result().error);

  uint8_t trailer[kTrailerSize];
  if (in.Read(trailer, kTrailerSize) != kTrailerSize) return DataError(FrameFault::kShortTrailer);
  // Leave whatever follows the frame unread. Memory, file and sub-streams
  // all move back; a stream that could not would only stand further on.
  in.GiveBack();
  if (LoadLE32(trailer) != static_cast<uint32_t>(crc)) {
    return DataError(FrameFault::kCrcMismatch);
  }
  // The trailer keeps the length modulo 2^32.
  if (LoadLE32(trailer + 4) != static_cast<uint32_t>(length)) {
    return DataError(FrameFault::kLengthMismatch);
  }
  return {};
}

FrameStatus WriteFramedStream(Stream& Source, Stream& Dest) {
  const uint8_t header[kHeaderSize] = {kId1, kId2, kDeflate, 0, 0, 0, 0, 0, 0, 0};
  if (!Dest.WriteAll(header, kHeaderSize)) {
    return Failure(FrameFault::kWriteFailed, "cannot write the frame");
  }

  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return Failure(FrameFault::kBody, zError(Z_MEM_ERROR));
  }
  DeflateGuard guard{&z};

  // One pass: the CRC and length are taken as the source is read.
  const auto input = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  const auto output = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t length = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t got = Source.Read(input.get(), kBlock);
    crc = crc32(crc, input.get(), static_cast<uInt>(got));
    length += got;
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.get();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = output.get();
      z.avail_out = static_cast<uInt>(kBlock);
      const int ret = deflate(&z, flush);
      if (ret == Z_STREAM_ERROR) return Failure(FrameFault::kBody, zError(ret));
      const size_t produced = kBlock - z.avail_out;
      if (produced > 0 && !Dest.WriteAll(output.get(), produced)) {
        return Failure(FrameFault::kWriteFailed, "cannot write the frame");
      }
    } while (z.avail_out == 0);
  }

  uint8_t trailer[kTrailerSize];
  StoreLE32(trailer, static_cast<uint32_t>(crc));
  StoreLE32(trailer + 4, static_cast<uint32_t>(length));
  if (!Dest.WriteAll(trailer, kTrailerSize)) {
    return Failure(FrameFault::kWriteFailed, "cannot write the frame");
  }
  return {};
}

}  // namespace vask
