#include "platform/embedded_archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace vask {

namespace {

constexpr char kMagic[8] = {'V', 'A', 'S', 'K', 'E', 'L', 'Y', '\x1A'};

// The archive window together with the file it reads from.
class EmbeddedArchiveStream final : public Stream {
 public:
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
  if (size < static_cast<int64_t>(kEmbeddedTrailerSize)) return std::nullopt;
  unsigned char trailer[kEmbeddedTrailerSize];
  if (!file.SetPosition(size - static_cast<int64_t>(kEmbeddedTrailerSize)) ||
      !file.ReadExact(trailer, sizeof trailer)) {
    return std::nullopt;
  }
  if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const uint64_t offset = LoadLE64(trailer + 8);
  const uint64_t length = LoadLE64(trailer + 16);
  const uint64_t before_trailer = static_cast<uint64_t>(size) - kEmbeddedTrailerSize;
  // Checked without adding, so that huge values cannot wrap into a match.
  if (length == 0 || offset > before_trailer || length != before_trailer - offset) {
    if (damaged != nullptr) *damaged = true;
    return std::nullopt;
  }
  return EmbeddedArchiveSpan{offset, length};
}

std::unique_ptr<Stream> OpenEmbeddedArchive(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  if (!file) return nullptr;
  const std::optional<EmbeddedArchiveSpan> span = FindEmbeddedArchive(**file);
  if (!span) return nullptr;
  return std::make_unique<EmbeddedArchiveStream>(std::move(file).value(), *span);
}

std::unique_ptr<Stream> OpenOwnEmbeddedArchive() {
  const std::string self = ExecutablePath();
  if (self.empty()) return nullptr;
  return OpenEmbeddedArchive(self);
}

Status WriteEmbeddedArchive(const std::string& exe_path, const std::string& archive,
                            const std::string& out_path) {
  if (archive.empty()) return Status::Error("the archive is empty");
  auto exe = FileStream::OpenRead(exe_path);
  if (!exe) return exe.status();
  bool damaged = false;
  const std::optional<EmbeddedArchiveSpan> old = FindEmbeddedArchive(**exe, &damaged);
  if (damaged) {
    return Status::Error(exe_path + " ends with a damaged archive trailer; rebuild it first");
  }
  const int64_t exe_size = (*exe)->Size();
  if (exe_size < 0) return Status::Error("cannot read " + exe_path);
  const uint64_t program_size = old ? old->offset : static_cast<uint64_t>(exe_size);

  struct stat info {};
  if (::stat(ToNativePath(exe_path).c_str(), &info) != 0) {
    return Status::Error("cannot read " + exe_path + ": " + std::strerror(errno), errno);
  }

  // Written beside the target and renamed over it, so that a reader never
  // sees half a program and a failure leaves the old file as it was.
  const std::string temp = out_path + ".embed-" + std::to_string(RandomBelow(1000000000));
  auto out =
      FileStream::Open(temp, FileAccess::kWrite, FileShare::kExclusive, FileCreate::kCreateNew);
  if (!out) return out.status();
  std::string trailer(kMagic, sizeof kMagic);
  AppendLE64(trailer, program_size);
  AppendLE64(trailer, archive.size());
  Status status;
  if (!(*exe)->SetPosition(0) || !(*out)->CopyFrom(**exe, static_cast<int64_t>(program_size)) ||
      !(*out)->WriteAll(archive) || !(*out)->WriteAll(trailer) || !(*out)->Flush()) {
    const int error = (*out)->last_error() ? (*out)->last_error() : (*exe)->last_error();
    status = Status::Error(
        "cannot write " + temp + (error ? ": " + std::string(std::strerror(error)) : ""), error);
  } else if (::chmod(ToNativePath(temp).c_str(), info.st_mode & 07777) != 0) {
    status = Status::Error("cannot set the mode of " + temp + ": " + std::strerror(errno), errno);
  }
  out->reset();
  if (status.ok()) status = RenameFile(temp, out_path);
  if (!status.ok()) DeleteFile(temp);
  return status;
}

}  // namespace vask
