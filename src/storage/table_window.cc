#include "storage/table_window.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace vask {

namespace {

// Compressed table bytes read from the archive at a time.
constexpr size_t kInputChunk = 256 * 1024;

}  // namespace

TableWindow::TableWindow(Stream& archive, uint64_t compressed_size, uint64_t limit)
    : archive_(archive),
      left_in_archive_(compressed_size),
      inflater_(InflateFormat::kZlib, limit),
      input_size_(static_cast<size_t>(std::min<uint64_t>(compressed_size, kInputChunk))),
      input_(std::make_unique_for_overwrite<uint8_t[]>(input_size_)),
      window_size_(kFirstWindowSize),
      window_(std::make_unique_for_overwrite<uint8_t[]>(window_size_)) {}

bool TableWindow::Refill(size_t count) {
  // A table that filled the window and goes on is a large one: the window
  // doubles towards its full size, as it does for a request it cannot hold.
  const bool large_table = end_ == window_size_ && !inflater_.done();
  // What is left moves to the front, and the rest of the window fills.
  if (begin_ > 0) {
    std::memmove(window_.get(), window_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if ((large_table || count > window_size_) && window_size_ < kWindowSize) {
    const size_t size = std::min(kWindowSize, std::max(count, window_size_ * 2));
    auto larger = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memcpy(larger.get(), window_.get(), end_);
    window_ = std::move(larger);
    window_size_ = size;
  }
  Fill();
  return available() >= count;
}

bool TableWindow::Fill() {
  const size_t before = end_;
  while (end_ < window_size_ && !inflater_.done() && !read_failed_) {
    if (input_begin_ == input_end_ && left_in_archive_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_in_archive_, input_size_));
      if (!archive_.ReadExact(input_.get(), n)) {
        read_failed_ = true;
        break;
      }
      left_in_archive_ -= n;
      input_begin_ = 0;
      input_end_ = n;
    }
    size_t consumed = 0;
    size_t produced = 0;
    inflater_.Step(input_.get() + input_begin_, input_end_ - input_begin_, left_in_archive_ == 0,
                   window_.get() + end_, window_size_ - end_, consumed, produced);
    input_begin_ += consumed;
    end_ += produced;
  }
  return end_ > before;
}

bool TableWindow::Read(void* out, size_t count) {
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    if (available() == 0 && !Refill(1)) return false;
    const size_t n = std::min(count, available());
    std::memcpy(to, data(), n);
    Consume(n);
    to += n;
    count -= n;
  }
  return true;
}

bool TableWindow::ReadLE32(uint32_t& value) {
  uint8_t bytes[4];
  if (!Read(bytes, sizeof bytes)) return false;
  value = LoadLE32(bytes);
  return true;
}

InflateResult TableWindow::Finish() {
  while (!inflater_.done() && !read_failed_) {
    begin_ = 0;
    end_ = 0;
    Fill();
  }
  begin_ = 0;
  end_ = 0;
  InflateResult result = inflater_.result();
  if (read_failed_) result.status = InflateStatus::kReadFailed;
  return result;
}

}  // namespace vask
