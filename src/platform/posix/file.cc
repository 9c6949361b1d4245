#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/elevation.h"
#include "platform/fs.h"

namespace vask {

namespace {

constexpr int kCreateRounds = 8;
// A new file gets what the caller's umask (or the folder's default ACL)
// leaves of read and write for everybody, as any new file would.
constexpr mode_t kNewFileMode = 0666;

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

// Calls `visit`(device, inode, process, descriptor) for every file another
// process holds open, until it returns false. Descriptors that are no file
// (pipes, sockets, anonymous inodes) are passed over unlooked at; processes that end or that
// we may not read during the walk are skipped. An elevated run acting for a
// player looks only at the player's processes (the game is one of them), not
// at every service root may read.
template <class Visit>
void ForEachFileOpenElsewhere(Visit&& visit) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return;
  const std::string self = std::to_string(::getpid());
  const TPlayer* player = ActingPlayer();
  bool go_on = true;
  while (go_on) {
    const dirent* process = ::readdir(processes);
    if (process == nullptr) break;
    const char* pid = process->d_name;
    if (*pid < '1' || *pid > '9' || self == pid) continue;
    if (player != nullptr) {
      struct stat owner {};
      if (::fstatat(::dirfd(processes), pid, &owner, 0) != 0 || owner.st_uid != player->Uid) {
        continue;
      }
    }
    const int fd_dir =
        ::open(("/proc/" + std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) continue;
    DIR* descriptors = ::fdopendir(fd_dir);
    if (descriptors == nullptr) {
      ::close(fd_dir);
      continue;
    }
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(fd_dir, descriptor->d_name, target, sizeof target);
      if (n <= 0 || target[0] != '/') continue;
      struct stat info {};
      if (::fstatat(fd_dir, descriptor->d_name, &info, 0) != 0) continue;
      if (!visit(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                 std::atoi(pid), std::atoi(descriptor->d_name))) {
        go_on = false;
        break;
      }
    }
    ::closedir(descriptors);  // closes fd_dir
  }
  ::closedir(processes);
}

bool StatFile(const std::string& path, struct stat& info) {
  return ::stat(ToNativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// A refusal that means "this process or this file system cannot", not that
// something went wrong.
bool CannotHere(int error) {
  return error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// Opens `native` with `flags`; `created` tells whether this call made the
// file. Only an elevated run acting for a player needs to know (it gives
// what it made to the player), so only then is a creating open split into
// an exclusive create and, when the file is there, a plain open.
int OpenNative(const std::string& native, int flags, bool& created) {
  created = false;
  if ((flags & O_CREAT) == 0 || ActingPlayer() == nullptr) {
    const int fd = ::open(native.c_str(), flags, kNewFileMode);
    created = fd >= 0 && (flags & O_EXCL) != 0;
    return fd;
  }
  if ((flags & O_EXCL) != 0) {
    const int fd = ::open(native.c_str(), flags, kNewFileMode);
    created = fd >= 0;
    return fd;
  }
  // The file may come and go between the two opens; a few rounds settle it.
  for (int round = 0; round < kCreateRounds; ++round) {
    int fd = ::open(native.c_str(), flags | O_EXCL, kNewFileMode);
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

void FileStream::StartFlush() {
#ifdef __linux__
  // Failure only means the flush does it all later.
  (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status FileStream::AdoptOwnerAndMode(const FileStream& Original) {
  struct stat old {};
  struct stat now {};
  if (fstat(Original.fd_, &old) != 0 || fstat(fd_, &now) != 0) {
    return Status::Error(Describe("cannot look at", Original.path(), errno), errno);
  }
  // Owner first: a change of owner clears set-user-ID and set-group-ID bits.
  if ((old.st_uid != now.st_uid || old.st_gid != now.st_gid) &&
      fchown(fd_, old.st_uid, old.st_gid) != 0) {
    if (!CannotHere(errno)) return Status::Error(Describe("cannot chown", path_, errno), errno);
    if (old.st_gid != now.st_gid && fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0 &&
        !CannotHere(errno)) {
      return Status::Error(Describe("cannot chown", path_, errno), errno);
    }
  }
  if (fchmod(fd_, old.st_mode & 07777) != 0 && !CannotHere(errno)) {
    return Status::Error(Describe("cannot chmod", path_, errno), errno);
  }
  return Status::Ok();
}

Status FileStream::ReplaceWith(const std::string& replacement) {
  return RenameFile(replacement, path_);
}

bool IsFileInUse(const std::string& path) {
  const std::string native = ToNativePath(path);
  // A missing or inaccessible file counts as in use: callers test existence.
  const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = TryLock(fd, F_WRLCK);
  ::close(fd);
  return !free || IsOpenInAnotherProcess(path);
}

bool IsOpenInAnotherProcess(const std::string& path) {
  struct stat info {};
  if (!StatFile(path, info)) return false;
  const auto device = static_cast<uint64_t>(info.st_dev);
  const auto inode = static_cast<uint64_t>(info.st_ino);
  bool held = false;
  ForEachFileOpenElsewhere([&](uint64_t d, uint64_t i, int, int) {
    held = d == device && i == inode;
    return !held;
  });
  return held;
}

FilesOpenElsewhere FilesOpenElsewhere::Take() {
  FilesOpenElsewhere taken;
  ForEachFileOpenElsewhere([&taken](uint64_t device, uint64_t inode, int process, int descriptor) {
    taken.files_.push_back({device, inode, process, descriptor});
    return true;
  });
  std::sort(taken.files_.begin(), taken.files_.end());
  return taken;
}

bool FilesOpenElsewhere::Holds(const std::string& path) const {
  struct stat info {};
  if (files_.empty() || !StatFile(path, info)) return false;
  const auto device = static_cast<uint64_t>(info.st_dev);
  const auto inode = static_cast<uint64_t>(info.st_ino);
  const auto first = std::lower_bound(files_.begin(), files_.end(), THeld{device, inode, 0, 0});
  // The picture is only a lead: the descriptor is asked again, so that an
  // inode freed and reused since is not taken for the file that had it.
  for (auto held = first; held != files_.end() && held->device == device && held->inode == inode;
       ++held) {
    const std::string descriptor =
        "/proc/" + std::to_string(held->process) + "/fd/" + std::to_string(held->descriptor);
    struct stat now {};
    if (::stat(descriptor.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == device &&
        static_cast<uint64_t>(now.st_ino) == inode) {
      return true;
    }
  }
  return false;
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

Status WritePrivateFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error(Describe("cannot create", path, errno), errno);
  size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Status::Error(Describe("cannot write", path, error), error);
  return Status::Ok();
}

}  // namespace vask
