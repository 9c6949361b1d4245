#include "storage/file_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/byte_order.h"

namespace vask {

TStorageFileStream::TStorageFileStream(std::unique_ptr<Stream> Base) : fBase(std::move(Base)) {}

Result<std::unique_ptr<TStorageFileStream>> TStorageFileStream::Open(const std::string& Path,
                                                                     FileAccess Access,
                                                                     FileShare Share,
                                                                     FileCreate Create) {
  auto file = FileStream::Open(Path, Access, Share, Create);
  if (!file) return file.status();
  return std::make_unique<TStorageFileStream>(std::move(file).value());
}

int TStorageFileStream::WriteInt(uint32_t Buffer, int Count) {
  const int count = std::clamp(Count, 1, 4);
  unsigned char bytes[4];
  StoreLE32(bytes, Buffer);
  return static_cast<int>(Write(bytes, static_cast<size_t>(count)));
}

bool TStorageFileStream::Failed(const char* what) {
  const auto* file = dynamic_cast<const FileStream*>(fBase.get());
  if (file == nullptr) {
    fErrorText = what;
    return false;
  }
  fErrorText = file->path() + ": " + what;
  if (file->last_error() != 0) fErrorText += std::string(": ") + std::strerror(file->last_error());
  return false;
}

bool TStorageFileStream::ReadBuffer(void* Buffer, size_t Count) {
  return Read(Buffer, Count) == Count || Failed("read error");
}

bool TStorageFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  return Count == 0 || Write(Buffer, Count) == Count || Failed("write error");
}

bool TStorageFileStream::SeekTo(int64_t Position) {
  return (Position >= 0 && Seek(Position, SeekOrigin::kBegin) == Position) || Failed("seek error");
}

bool TStorageFileStream::Truncate(int64_t NewSize) {
  return SetSize(NewSize) || Failed("cannot set the file size");
}

bool TStorageFileStream::ReadUInt32(uint32_t& Value) {
  unsigned char bytes[4];
  if (!ReadBuffer(bytes, 4)) return false;
  Value = LoadLE32(bytes);
  return true;
}

bool TStorageFileStream::WriteUInt32(uint32_t Value) {
  return WriteInt(Value, 4) == 4 || Failed("write error");
}

bool TStorageFileStream::Flush() {
  auto* file = dynamic_cast<FileStream*>(fBase.get());
  return file == nullptr || file->Flush() || Failed("cannot flush");
}

void TStorageFileStream::StartFlush() {
  if (auto* file = dynamic_cast<FileStream*>(fBase.get())) file->StartFlush();
}

}  // namespace vask
