// The compressed file tables of GRF archives (version 0x200) and patch
// archives (version 48): one zlib stream inside the archive, read through a
// window a piece at a time. Neither the compressed nor the inflated table is
// ever held whole, so a table that claims or inflates to far more than its
// records costs no memory.
//
// The window reads the archive from where it stands when the window is made;
// the archive must outlive the window, and nobody else may move it while the
// window reads. Not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/inflate.h"
#include "platform/stream.h"

namespace vask {

class TableWindow {
 public:
  // The most Need may ask for at once: far more than any record. The window
  // starts smaller and grows only for a large table or a large request, so
  // that a small table costs little.
  static constexpr size_t kWindowSize = 256 * 1024;
  static constexpr size_t kFirstWindowSize = 16 * 1024;

  // The table is the `compressed_size` bytes at `archive`'s position and
  // may inflate to at most `limit` bytes.
  TableWindow(Stream& archive, uint64_t compressed_size, uint64_t limit = kNoInflateLimit);
  TableWindow(const TableWindow&) = delete;
  TableWindow& operator=(const TableWindow&) = delete;

  // Makes at least `count` (up to kWindowSize) bytes available at data().
  // False when the table ends, or fails, first; what there was stays
  // available. data() may move.
  bool Need(size_t count) { return available() >= count || Refill(count); }
  const uint8_t* data() const { return window_.get() + begin_; }
  size_t available() const { return end_ - begin_; }
  // Drops `count` (at most available()) bytes from the front.
  void Consume(size_t count) { begin_ += count; }

  // Copies the next `count` bytes out; false when the table ends first.
  bool Read(void* out, size_t count);
  bool ReadByte(uint8_t& value) { return Read(&value, 1); }
  bool ReadLE32(uint32_t& value);

  // Inflates what is left of the table, only counting it, and tells how the
  // stream ended: kOk when it ended within the limit, with `produced` the
  // whole inflated size; kReadFailed when the archive could not be read.
  InflateResult Finish();

 private:
  bool Refill(size_t count);
  // Inflates into the free end of the window; false when nothing came.
  bool Fill();

  Stream& archive_;
  uint64_t left_in_archive_;
  Inflater inflater_;
  bool read_failed_ = false;
  // Neither buffer is zeroed: only what was read or inflated into it is used.
  size_t input_size_;
  std::unique_ptr<uint8_t[]> input_;
  size_t input_begin_ = 0;
  size_t input_end_ = 0;
  size_t window_size_;
  std::unique_ptr<uint8_t[]> window_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace vask
