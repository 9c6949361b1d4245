// Files opened with Windows-style sharing. On Windows these are the system's
// own share modes; elsewhere they are modelled with open-file-description
// locks: a handle that denies others writing holds a lock for as long as it
// stays open, so a second handle that conflicts with it fails to open.
//
// Paths here and in fs.h are the program's own texts: bytes in the ANSI code
// page, with "\" or "/" between folders. They become native UTF-8 paths with
// "/" at this edge only.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/stream.h"

namespace vask {

enum class FileAccess { kRead, kWrite, kReadWrite };

// What other handles may do while this one is open.
enum class FileShare {
  kExclusive,  // nobody else may open the file for writing or take a lock on it
  // As kExclusive, but the name may be deleted or renamed over while this
  // handle holds the file: for a holder about to replace the file itself.
  // Windows shares deletion for it; POSIX never holds names, so it is
  // kExclusive there.
  kExclusiveReplaceable,
  kRead,       // others may read; nobody else may write
  kReadWrite,  // no restriction
};

enum class FileCreate {
  kOpenExisting,  // fail when missing
  kOpenAlways,    // create when missing
  kCreateAlways,  // create, or truncate an existing file
  kCreateNew,     // fail when it exists
};

class FileStream final : public Stream {
 public:
  static Result<std::unique_ptr<FileStream>> Open(const std::string& path, FileAccess access,
                                                  FileShare share, FileCreate create);
  // Shorthands: read denying writers; create or truncate exclusively.
  static Result<std::unique_ptr<FileStream>> OpenRead(const std::string& path);
  static Result<std::unique_ptr<FileStream>> Create(const std::string& path);

  ~FileStream() override;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;

  // Pushes written bytes to the disk (fdatasync, FlushFileBuffers).
  bool Flush();
  // Has the system start writing what was written so far to the disk and
  // returns without waiting, so that a later Flush finds less to wait for
  // while the program goes on with other work. Only a hint: Linux acts on
  // it (sync_file_range), elsewhere it does nothing.
  void StartFlush();
  // Gives this file the permission bits of `Original`, and its owner and
  // group as far as the process may give them (all of them as root; the
  // group alone when it is one of the caller's): a file written to replace
  // another keeps what the other had, an executable stays executable. Call it
  // after the last write, which would clear set-user-ID bits. Refusals of a
  // file system that keeps no owners or modes are not errors. On Windows,
  // where a new file takes its folder's permissions, it is the attributes
  // (read-only, hidden, system, archive) that go over.
  Status AdoptOwnerAndMode(const FileStream& Original);
  // Puts the file at `replacement` in this file's place while this handle
  // still holds the old one (opened kExclusiveReplaceable), so the name never
  // goes missing for long and the old contents never change under anyone.
  // The old file is gone once this handle closes. A rename over it on POSIX;
  // Windows refuses a rename over a file that is open, so there the old file
  // steps aside under "name.vaskold" first and is deleted, and comes back if
  // the new one cannot take its place.
  Status ReplaceWith(const std::string& replacement);
  const std::string& path() const { return path_; }
  // The OS error of the last failed read or write, or 0.
  int last_error() const { return last_error_; }

 private:
#ifdef _WIN32
  using Handle = void*;  // a Windows HANDLE
#else
  using Handle = int;  // a file descriptor
#endif
  FileStream(Handle fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Handle fd_;
  std::string path_;
  int last_error_ = 0;
};

// True when the file exists and another handle keeps it from being written:
// it cannot be opened for writing, a lock on it is held elsewhere, or
// another process holds it open (IsOpenInAnotherProcess).
bool IsFileInUse(const std::string& path);

// Whether another process holds the file open, as the kernel sees it. A game
// under Wine keeps its share modes inside Wine, where no lock of ours sees
// them; its descriptors are visible all the same. Files are compared by
// device and inode, so another name for the same file counts. Processes
// whose descriptors the caller may not read are not seen (as a user: those
// of other users), nor is the calling process. False for a missing file.
// On Windows the Restart Manager names the processes that hold it.
bool IsOpenInAnotherProcess(const std::string& path);

// The files other processes held open at one moment: one look at every
// process, then any number of cheap questions. For the many files of one
// patch, where a look per file would cost a walk of every process each.
// Windows has no such look at every process: there Take keeps nothing and
// Holds asks about the one file (IsOpenInAnotherProcess).
class FilesOpenElsewhere {
 public:
  static FilesOpenElsewhere Take();
  // Whether `path` (the file as it is now, by device and inode) is held by
  // a descriptor that held it when the picture was taken and holds it
  // still: a file let go since, or one that got the inode of a file let go
  // and removed since (such as one the patcher just wrote), is not. False
  // for a missing file.
  bool Holds(const std::string& path) const;
  size_t size() const { return files_.size(); }

 private:
  struct THeld {
    uint64_t device;
    uint64_t inode;
    int32_t process;
    int32_t descriptor;
    auto operator<=>(const THeld&) const = default;
  };
  std::vector<THeld> files_;  // sorted
};

// Reads or writes a whole file in one call.
Result<std::string> ReadWholeFile(const std::string& path);
Status WriteWholeFile(const std::string& path, const std::string& bytes);
// Writes a new file (an existing one is an error) that only its owner may
// read or write, from the moment it exists: for secrets. Windows gives a
// new file its folder's permissions; there it is an ordinary new file.
Status WritePrivateFile(const std::string& path, const std::string& bytes);

}  // namespace vask
