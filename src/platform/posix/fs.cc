/*
 * Carries out file and folder operations on POSIX for callers whose paths are in the ANSI code
 * page and may hold backslashes. A path passes through ToNativePath before a system call here sees
 * it, and names the system gives back return through FromNativePath. Failure shows as false, an
 * empty string or a Status with the system's error number. The one state shared between calls is
 * the process's current folder, which SetCurrentDir changes and relative paths depend on.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace vask {

namespace {

// Follows symbolic links, so a dangling link counts as missing, as does a path that may not be
// searched.
bool StatNative(const std::string& path, struct stat& info) {
  return ::stat(ToNativePath(path).c_str(), &info) == 0;
}

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// The entry of the native folder `folder` that is `component` but for the
// case of ASCII letters, the smallest in byte order when there are several;
// "" when there is none.
std::string FindIgnoringCase(const std::string& folder, const std::string& component) {
  DIR* dir = ::opendir(folder.c_str());
  // An unreadable folder gives the same answer as one without a match.
  if (dir == nullptr) return std::string();
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    if (!SameTextAscii(entry->d_name, component)) continue;
    // Byte order keeps the choice independent of readdir's order: for "data", "DATA" wins over
    // "Data" because 'A' sorts before 'a'.
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string ToNativePath(const std::string& path) {
  // Convert before replacing: in UTF-8 a backslash byte is always a real backslash, never the
  // second half of a double-byte character.
  std::string native = AnsiToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::string FromNativePath(const std::string& native) { return Utf8ToAnsi(native); }

// Walks Name below Folder, keeping the path on disk in `folder` and the text to return in
// `resolved`. With "data/map.dat" on disk, "Data\map.dat" becomes "data/map.dat"; when no case had
// to change, Name comes back untouched, backslashes included.
std::string ResolveNameCase(const std::string& Folder, const std::string& Name) {
  // Split in UTF-8: a double-byte character of the code page may end in a
  // byte that reads as "\" or as an ASCII letter.
  const std::string native = ToNativePath(Name);
  std::string folder = Folder.empty() ? std::string(".") : ToNativePath(Folder);
  std::string resolved;
  bool exists = true;  // every component so far was found
  bool changed = false;
  size_t start = 0;
  // The bound includes the size so that the last component is handled even when empty; start then
  // passes the size and ends the loop.
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string component = native.substr(start, end - start);
    if (exists && !component.empty() && component != "." && component != "..") {
      const std::string exact = folder + "/" + component;
      struct stat info {};
      // The exact spelling wins over other cases, and lstat lets a dangling link count as present.
      if (::lstat(exact.c_str(), &info) == 0) {
        folder = exact;
      } else {
        std::string other = FindIgnoringCase(folder, component);
        // After the first component that is not found, the rest is copied as written, which suits
        // a file still to be created.
        exists = !other.empty();
        if (exists) {
          component = std::move(other);
          folder += "/" + component;
          changed = true;
        }
      }
    } else if (exists && !component.empty()) {
      folder += "/" + component;
    }
    resolved += component;
    if (end < native.size()) resolved += '/';
    start = end + 1;
  }
  return changed ? FromNativePath(resolved) : Name;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return StatNative(path, info) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return StatNative(path, info) && S_ISDIR(info.st_mode);
}

// For "/a/b" this makes "/a", then "/a/b"; starting at 1 keeps the leading slash from yielding an
// empty level.
bool CreateDirectories(const std::string& path) {
  const std::string native = ToNativePath(path);
  if (native.empty()) return false;
  // Walk the path, creating each level; an existing level is fine. A level
  // made here belongs to the player an elevated run acts for.
  for (size_t i = 1; i <= native.size(); ++i) {
    if (i != native.size() && native[i] != '/') continue;
    const std::string level = native.substr(0, i);
    if (::mkdir(level.c_str(), 0755) == 0) {
      GiveDirectoryToPlayer(level);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  // EEXIST is also reported for a plain file, so only this check proves that the path ended up as
  // a folder.
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(ToNativePath(path).c_str()) == 0; }

bool DeleteEmptyFolder(const std::string& path) { return ::rmdir(ToNativePath(path).c_str()) == 0; }

Status CopyFile(const std::string& from, const std::string& to, bool overwrite) {
  // The source is opened first, so a missing source neither creates nor empties the target.
  auto source = FileStream::OpenRead(from);
  if (!source) return source.status();
  auto target = FileStream::Open(to, FileAccess::kWrite, FileShare::kExclusive,
                                 overwrite ? FileCreate::kCreateAlways : FileCreate::kCreateNew);
  if (!target) return target.status();
  if (!(*target)->CopyFrom(**source)) {
    // CopyFrom can fail on either side; the target's error is preferred, and the source's is used
    // when the target has none.
    const int error = (*target)->last_error() ? (*target)->last_error() : (*source)->last_error();
    return Status::Error(Describe("cannot copy to", to, error), error);
  }
  struct stat info {};
  // Permissions are copied as a best effort and do not affect the result; the mask drops the file
  // type bits.
  if (StatNative(from, info)) ::chmod(ToNativePath(to).c_str(), info.st_mode & 07777);
  return Status::Ok();
}

bool MakeExecutable(const std::string& path) {
  struct stat info {};
  if (!StatNative(path, info)) return false;
  // Execute bits follow the read bits: whoever may read it may run it.
  const mode_t run = (info.st_mode & 0444) >> 2;
  // Mode 0644 has read bits 0444, which shift to 0111 and give 0755; 0640 gives 0750.
  return ::chmod(ToNativePath(path).c_str(), (info.st_mode & 07777) | run) == 0;
}

// Syncing the folder itself makes its entries durable, such as a file just created or renamed in
// it.
bool FlushFolder(const std::string& folder) {
  const std::string native = ToNativePath(folder.empty() ? std::string(".") : folder);
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

Status RenameFile(const std::string& from, const std::string& to) {
  // An existing target file is replaced in one step; a move to another file system fails, as
  // rename does not copy.
  if (::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) != 0) {
    return Status::Error(Describe("cannot rename " + from + " to", to, errno), errno);
  }
  return Status::Ok();
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  const std::string native = ToNativePath(path.empty() ? std::string(".") : path);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return Status::Error(Describe("cannot list", path, errno), errno);
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown, and a link needs its target looked up: a link to a
    // folder lists as a folder, a broken one does not.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      const std::string full = native + (native.back() == '/' ? "" : "/") + name;
      is_directory = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({FromNativePath(name), is_directory});
  }
  ::closedir(dir);
  return entries;
}

std::string GetCurrentDir() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  buffer.resize(std::strlen(buffer.c_str()));
  // The closing slash lets FullPath append directly; the root folder keeps its single one.
  if (buffer.empty() || buffer.back() != '/') buffer += '/';
  return FromNativePath(buffer);
}

// Joins text only: "." and ".." stay in place, and an unreadable current folder leaves the path
// relative.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return GetCurrentDir() + path;
}

bool SetCurrentDir(const std::string& path) { return ::chdir(ToNativePath(path).c_str()) == 0; }

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so its count sets the length.
  buffer.resize(static_cast<size_t>(n));
  return FromNativePath(buffer);
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// True means the folder took such a file, false that this folder or its disk refused, and nullopt
// that the question stays open.
std::optional<bool> CanCreateUnnamedFile(const std::string& Folder) {
#ifdef O_TMPFILE
  const std::string native = Folder.empty() ? "." : ToNativePath(Folder);
  const int fd = ::open(native.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case ENOENT:
    case ENOTDIR: return false;
    default: return std::nullopt;  // EOPNOTSUPP, or EISDIR from a kernel without it
  }
#else
  (void)Folder;
  return std::nullopt;
#endif
}

}  // namespace vask
