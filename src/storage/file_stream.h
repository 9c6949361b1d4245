// The stream a storage opens its archive through: whole-buffer reads and
// writes over another stream that answer false when they fall short, with
// the reason in words.
//
// Ownership: a TStorageFileStream owns the stream it wraps. It is not safe
// for concurrent use; one thread at a time may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/result.h"
#include "platform/stream.h"

namespace vask {

// The stream archives are opened through: another stream (normally a
// FileStream) with whole-buffer reads and writes that answer false when they
// fall short (a read past the end, a write that did not complete, a seek
// that failed) and keep the reason, for the storage to report.
class TStorageFileStream final : public Stream {
 public:
  explicit TStorageFileStream(std::unique_ptr<Stream> Base);
  static Result<std::unique_ptr<TStorageFileStream>> Open(const std::string& Path,
                                                          FileAccess Access, FileShare Share,
                                                          FileCreate Create);

  size_t Read(void* Buffer, size_t Count) override { return fBase->Read(Buffer, Count); }
  size_t Write(const void* Buffer, size_t Count) override { return fBase->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override { return fBase->Seek(Offset, Origin); }
  int64_t Size() override { return fBase->Size(); }
  bool SetSize(int64_t NewSize) override { return fBase->SetSize(NewSize); }

  // Writes the low `Count` bytes (1 to 4) of `Buffer`, least significant
  // first; returns the number of bytes written.
  int WriteInt(uint32_t Buffer, int Count);

  [[nodiscard]] bool ReadBuffer(void* Buffer, size_t Count);
  [[nodiscard]] bool WriteBuffer(const void* Buffer, size_t Count);
  [[nodiscard]] bool SeekTo(int64_t Position);
  [[nodiscard]] bool Truncate(int64_t NewSize);
  [[nodiscard]] bool ReadUInt32(uint32_t& Value);
  [[nodiscard]] bool WriteUInt32(uint32_t Value);
  // Pushes written bytes to the disk when the base is a file.
  [[nodiscard]] bool Flush();
  // Has the disk start on the bytes written so far (FileStream::StartFlush).
  void StartFlush();

  // Why the last of the calls above failed: the file, what failed and the
  // system's reason ("data.grf: write error: No space left on device").
  const std::string& ErrorText() const { return fErrorText; }

 private:
  bool Failed(const char* what);

  std::unique_ptr<Stream> fBase;
  std::string fErrorText;
};

}  // namespace vask
