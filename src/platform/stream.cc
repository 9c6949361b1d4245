/*
 * Builds copying and reading to the end on the virtual stream calls, and implements a stream over
 * a string and a window onto another stream. Both turn a seek into an absolute position through
 * Resolve, and a refused seek leaves the position unchanged. A position may lie past the end:
 * reads there give nothing, while a write in memory fills the gap.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

namespace vask {

namespace {

int64_t Resolve(int64_t offset, SeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::kBegin: base = 0; break;
    case SeekOrigin::kCurrent: base = position; break;
    case SeekOrigin::kEnd: base = size; break;
  }
  // Checked before adding, since signed overflow is undefined. From the end of 10 bytes, offset -4
  // gives 6 and -11 gives -1.
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const int64_t target = base + offset;
  return target < 0 ? -1 : target;
}

}  // namespace

bool Stream::CopyFrom(Stream& source, int64_t count) {
  char buffer[64 * 1024];
  int64_t left = count;
  while (count < 0 || left > 0) {
    const size_t want =
        count < 0 ? sizeof buffer : static_cast<size_t>(std::min<int64_t>(left, sizeof buffer));
    const size_t got = source.Read(buffer, want);
    // With a count given, running dry early is a failure; with a negative count it is the normal
    // end.
    if (got == 0) return count < 0;
    if (!WriteAll(buffer, got)) return false;
    left -= static_cast<int64_t>(got);
  }
  return true;
}

bool Stream::ReadRest(std::string& out) {
  const int64_t position = Position();
  const int64_t size = Size();
  if (position < 0 || size < position) return false;
  out.resize(static_cast<size_t>(size - position));
  return ReadExact(out.data(), out.size());
}

size_t MemoryStream::Read(void* buffer, size_t count) {
  if (count == 0 || position_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // After a seek to 8 in a 5-byte stream, three zero bytes are added first.
  if (position_ > data_.size()) data_.resize(position_);
  const size_t overlap = std::min(count, data_.size() - position_);
  data_.replace(position_, overlap, static_cast<const char*>(buffer), count);
  position_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t target = Resolve(offset, origin, static_cast<int64_t>(position_), Size());
  if (target < 0) return -1;
  position_ = static_cast<size_t>(target);
  return target;
}

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  data_.resize(static_cast<size_t>(size));
  position_ = std::min(position_, data_.size());
  return true;
}

std::string MemoryStream::Take() {
  std::string out = std::move(data_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  data_.clear();
  position_ = 0;
  return out;
}

size_t SubStream::Read(void* buffer, size_t count) {
  if (position_ >= size_) return 0;
  const size_t n =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - position_));
  // Other users may have moved the base, so its position is set anew before each read.
  if (!base_.SetPosition(offset_ + position_)) return 0;
  const size_t got = base_.Read(buffer, n);
  position_ += static_cast<int64_t>(got);
  return got;
}

int64_t SubStream::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t target = Resolve(offset, origin, position_, size_);
  if (target < 0) return -1;
  position_ = target;
  return target;
}

}  // namespace vask
