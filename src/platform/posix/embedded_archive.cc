/*
 * Finds an archive appended to a program file and writes such files. The written layout is the
 * program, the archive, then a trailer with a magic and both sizes. Writing measures the program
 * without any archive it already carries, builds the result in a temporary file and renames that
 * into place.
 */
#include "platform/embedded_archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace vask {

std::unique_ptr<Stream> OpenEmbeddedArchive(const std::string& path) {
  return OpenAppendedArchive(path);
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
  // An archive already present is cut off here, so embedding again replaces it and does not stack
  // a second one.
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
  // For a 1000-byte program and a 200-byte archive, the numbers after the magic are 1000 and 200.
  std::string trailer(kEmbeddedTrailerMagic, sizeof kEmbeddedTrailerMagic);
  AppendLE64(trailer, program_size);
  AppendLE64(trailer, archive.size());
  Status status;
  // Back to the start first, as the search for an old archive may have moved the position. The
  // chain stops at the first failure.
  if (!(*exe)->SetPosition(0) || !(*out)->CopyFrom(**exe, static_cast<int64_t>(program_size)) ||
      !(*out)->WriteAll(archive) || !(*out)->WriteAll(trailer) || !(*out)->Flush()) {
    const int error = (*out)->last_error() ? (*out)->last_error() : (*exe)->last_error();
    status = Status::Error(
        "cannot write " + temp + (error ? ": " + std::string(std::strerror(error)) : ""), error);
  } else if (::chmod(ToNativePath(temp).c_str(), info.st_mode & 07777) != 0) {
    status = Status::Error("cannot set the mode of " + temp + ": " + std::strerror(errno), errno);
  }
  // Lets go of the output stream before its file is renamed or deleted.
  out->reset();
  if (status.ok()) status = RenameFile(temp, out_path);
  // Also covers a failed rename; the status returned remains that of the first failure.
  if (!status.ok()) DeleteFile(temp);
  return status;
}

}  // namespace vask
