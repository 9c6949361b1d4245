/*
 * Looks for an archive appended to a file by checking a fixed trailer at the file's very end, and
 * hands it out as a read-only stream. OpenAppendedArchive opens the file, has FindEmbeddedArchive
 * turn the trailer into a span, then moves the open file and the span into one stream, so the file
 * lives as long as its reader.
 */
#include "platform/embedded_archive.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/file.h"

namespace vask {

namespace {

// The archive window together with the file it reads from.
class EmbeddedArchiveStream final : public Stream {
 public:
  // The casts keep their values: FindEmbeddedArchive has held both to at most the file size,
  // itself an int64_t.
  EmbeddedArchiveStream(std::unique_ptr<FileStream> file, const EmbeddedArchiveSpan& span)
      : file_(std::move(file)),
        window_(*file_, static_cast<int64_t>(span.offset), static_cast<int64_t>(span.length)) {}

  size_t Read(void* buffer, size_t count) override { return window_.Read(buffer, count); }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return window_.Seek(offset, origin); }
  int64_t Size() override { return window_.Size(); }
  bool SetSize(int64_t) override { return false; }

 private:
  std::unique_ptr<FileStream> file_;  // declared first: the window reads from it
  SubStream window_;
};

}  // namespace

std::optional<EmbeddedArchiveSpan> FindEmbeddedArchive(Stream& file, bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  const int64_t size = file.Size();
  // This also turns away a negative size from a failed query, so the subtractions below stay at
  // zero or above.
  if (size < static_cast<int64_t>(kEmbeddedTrailerSize)) return std::nullopt;
  unsigned char trailer[kEmbeddedTrailerSize];
  if (!file.SetPosition(size - static_cast<int64_t>(kEmbeddedTrailerSize)) ||
      !file.ReadExact(trailer, sizeof trailer)) {
    return std::nullopt;
  }
  if (std::memcmp(trailer, kEmbeddedTrailerMagic, sizeof kEmbeddedTrailerMagic) != 0)
    return std::nullopt;
  const uint64_t offset = LoadLE64(trailer + 8);
  const uint64_t length = LoadLE64(trailer + 16);
  // In a 1000-byte file this is 976, so offset 900 fits only with length 76; length 75 or offset
  // 977 counts as damaged.
  const uint64_t before_trailer = static_cast<uint64_t>(size) - kEmbeddedTrailerSize;
  // Checked without adding, so that huge values cannot wrap into a match.
  if (length == 0 || offset > before_trailer || length != before_trailer - offset) {
    if (damaged != nullptr) *damaged = true;
    return std::nullopt;
  }
  return EmbeddedArchiveSpan{offset, length};
}

std::unique_ptr<Stream> OpenAppendedArchive(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  if (!file) return nullptr;
  const std::optional<EmbeddedArchiveSpan> span = FindEmbeddedArchive(**file);
  if (!span) return nullptr;
  return std::make_unique<EmbeddedArchiveStream>(std::move(file).value(), *span);
}

}  // namespace vask
