// Byte streams: the one interface through which archives, members,
// downloads and files are read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vask {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// A positioned sequence of bytes. Not safe for concurrent use.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Reads up to `count` bytes; fewer at the end of the stream or on an error.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to `count` bytes; fewer only on an error (disk full, read-only).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Moves the position and returns the new one, or -1 when it cannot.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Truncates or extends; the position is left where it was (clamped).
  virtual bool SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  bool SetPosition(int64_t position) { return Seek(position, SeekOrigin::kBegin) == position; }

  // All-or-nothing forms.
  bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }
  bool WriteAll(const void* buffer, size_t count) { return Write(buffer, count) == count; }
  bool WriteAll(const std::string& bytes) { return WriteAll(bytes.data(), bytes.size()); }

  // Copies `count` bytes (all that remain when negative) from `source`'s
  // position to this stream's position. True when every byte arrived.
  bool CopyFrom(Stream& source, int64_t count = -1);
  // The bytes from the current position to the end.
  bool ReadRest(std::string& out);
};

// A growable stream in memory.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t size) override;

  const std::string& data() const { return data_; }
  std::string& data() { return data_; }
  // Hands the bytes over and leaves the stream empty.
  std::string Take();

 private:
  std::string data_;
  size_t position_ = 0;
};

// A read-only window onto part of another stream, which must outlive it.
class SubStream final : public Stream {
 public:
  SubStream(Stream& base, int64_t offset, int64_t size)
      : base_(base), offset_(offset), size_(size) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  bool SetSize(int64_t) override { return false; }

 private:
  Stream& base_;
  int64_t offset_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace vask
