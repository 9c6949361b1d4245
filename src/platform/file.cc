#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/elevation.h"
#include "platform/fs.h"

namespace vask {

namespace {

constexpr int kCreateRounds = 8;

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Whole-file open-file-description lock, released when the descriptor closes.
bool TryLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens `native` with `flags`; `created` tells whether this call made the
// file. Only an elevated run acting for a player needs to know (it gives
// what it made to the player), so only then is a creating open split into
// an exclusive create and, when the file is there, a plain open.
int OpenNative(const std::string& native, int flags, bool& created) {
  created = false;
  if ((flags & O_CREAT) == 0 || ActingPlayer() == nullptr) {
    const int fd = ::open(native.c_str(), flags, 0644);
    created = fd >= 0 && (flags & O_EXCL) != 0;
    return fd;
  }
  if ((flags & O_EXCL) != 0) {
    const int fd = ::open(native.c_str(), flags, 0644);
    created = fd >= 0;
    return fd;
  }
  // The file may come and go between the two opens; a few rounds settle it.
  for (int round = 0; round < kCreateRounds; ++round) {
    int fd = ::open(native.c_str(), flags | O_EXCL, 0644);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(native.c_str(), flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

}  // namespace

Result<std::unique_ptr<FileStream>> FileStream::Open(const std::string& path, FileAccess access,
                                                     FileShare share, FileCreate create) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::kRead: flags |= O_RDONLY; break;
    case FileAccess::kWrite: flags |= O_WRONLY; break;
    case FileAccess::kReadWrite: flags |= O_RDWR; break;
  }
  switch (create) {
    case FileCreate::kOpenExisting: break;
    case FileCreate::kOpenAlways:
    case FileCreate::kCreateAlways: flags |= O_CREAT; break;  // truncated once locked
    case FileCreate::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  const std::string native = ToNativePath(path);
  bool created = false;
  const int fd = OpenNative(native, flags, created);
  if (fd < 0) return Status::Error(Describe("cannot open", path, errno), errno);
  // Made for the player an elevated run acts for: it is theirs.
  if (created) GiveToPlayer(fd);

  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Status::Error(Describe("cannot open", path, EISDIR), EISDIR);
  }

  // A writer keeps others from writing unless it shares writing; a reader
  // that denies writing holds a shared lock, which a writer's lock excludes.
  // Handles that share everything take no lock and are not checked.
  if (share != FileShare::kReadWrite) {
    const bool writes = access != FileAccess::kRead;
    if (!TryLock(fd, writes ? F_WRLCK : F_RDLCK)) {
      const int error = errno == EAGAIN || errno == EACCES ? EBUSY : errno;
      ::close(fd);
      return Status::Error(path + " is in use by another program", error);
    }
  }

  // Truncating an already empty file is not free: ext4 then flushes the
  // file's data when it is closed. New files skip it.
  struct stat current {};
  const bool empty = fstat(fd, &current) == 0 && current.st_size == 0;
  if (create == FileCreate::kCreateAlways && !empty && ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return Status::Error(Describe("cannot truncate", path, error), error);
  }
  return std::unique_ptr<FileStream>(new FileStream(fd, path));  // private constructor
}

Result<std::unique_ptr<FileStream>> FileStream::OpenRead(const std::string& path) {
  return Open(path, FileAccess::kRead, FileShare::kRead, FileCreate::kOpenExisting);
}

Result<std::unique_ptr<FileStream>> FileStream::Create(const std::string& path) {
  return Open(path, FileAccess::kReadWrite, FileShare::kExclusive, FileCreate::kCreateAlways);
}

FileStream::~FileStream() { ::close(fd_); }

size_t FileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) last_error_ = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t FileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) last_error_ = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t FileStream::Size() {
  struct stat info {};
  if (fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool FileStream::SetSize(int64_t size) {
  if (size < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

bool FileStream::Flush() { return fdatasync(fd_) == 0; }

bool IsFileInUse(const std::string& path) {
  const std::string native = ToNativePath(path);
  // A missing or inaccessible file counts as in use: callers test existence.
  const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = TryLock(fd, F_WRLCK);
  ::close(fd);
  return !free;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file =
      FileStream::Open(path, FileAccess::kRead, FileShare::kReadWrite, FileCreate::kOpenExisting);
  if (!file) return file.status();
  std::string bytes;
  if (!(*file)->ReadRest(bytes)) return Status::Error("cannot read " + path, (*file)->last_error());
  return bytes;
}

Status WriteWholeFile(const std::string& path, const std::string& bytes) {
  auto file = FileStream::Create(path);
  if (!file) return file.status();
  if (!(*file)->WriteAll(bytes)) {
    const int error = (*file)->last_error();
    return Status::Error(Describe("cannot write", path, error), error);
  }
  return Status::Ok();
}

}  // namespace vask
