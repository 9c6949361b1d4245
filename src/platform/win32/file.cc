#include "platform/file.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <restartmanager.h>

#include <algorithm>
#include <climits>

#include "platform/fs.h"
#include "wide.h"

namespace vask {

namespace {

// Takes the error as a value: callers save GetLastError first, since building the strings here may
// itself change it.
std::string Describe(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

DWORD ShareFlags(FileShare share) {
  switch (share) {
    case FileShare::kExclusive: return 0;
    // Lets the file be renamed or deleted while the handle is open, which ReplaceWith needs, yet
    // still refuses other readers and writers.
    case FileShare::kExclusiveReplaceable: return FILE_SHARE_DELETE;
    case FileShare::kRead: return FILE_SHARE_READ;
    case FileShare::kReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  // A value outside the enum gets the strictest mode, no sharing.
  return 0;
}

DWORD Disposition(FileCreate create) {
  switch (create) {
    case FileCreate::kOpenExisting: return OPEN_EXISTING;
    case FileCreate::kOpenAlways: return OPEN_ALWAYS;
    // Empties a file that is already there; OPEN_ALWAYS keeps its contents, and CREATE_NEW fails
    // instead.
    case FileCreate::kCreateAlways: return CREATE_ALWAYS;
    case FileCreate::kCreateNew: return CREATE_NEW;
  }
  return OPEN_EXISTING;
}

// Reads and writes go in pieces that a DWORD can count.
constexpr size_t kMaxPiece = 1u << 30;

// `wide` with its last part spelt as the folder spells it: the file system
// finds a file whatever the case of its name, and a replacement keeps the
// spelling the player's file had.
std::wstring SpeltOnDisk(const std::wstring& wide) {
  // FindFirstFileW would take these as a pattern and return the name of some other matching file.
  if (wide.find_first_of(L"*?") != std::wstring::npos) return wide;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return wide;
  FindClose(search);
  const size_t separator = wide.find_last_of(L"\\/");
  // Only the last part is replaced: "C:\Games\SAVE.DAT" stored as "Save.dat" gives
  // "C:\Games\Save.dat", the folders staying as given. Without a separator the prefix is empty and
  // the found name stands alone.
  return wide.substr(0, separator == std::wstring::npos ? 0 : separator + 1) + found.cFileName;
}

}  // namespace

Result<std::unique_ptr<FileStream>> FileStream::Open(const std::string& path, FileAccess access,
                                                     FileShare share, FileCreate create) {
  DWORD desired = 0;
  switch (access) {
    case FileAccess::kRead: desired = GENERIC_READ; break;
    case FileAccess::kWrite: desired = GENERIC_WRITE; break;
    case FileAccess::kReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
  }
  const HANDLE handle = CreateFileW(WidePath(path).c_str(), desired, ShareFlags(share), nullptr,
                                    Disposition(create), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Both codes mean that someone else holds the file, so the message says that instead of the
    // system's text; the Status still carries the code.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      return Status::Error(path + " is in use by another program", static_cast<int>(error));
    }
    return Status::Error(Describe("cannot open", path, error), static_cast<int>(error));
  }
  return std::unique_ptr<FileStream>(new FileStream(handle, path));  // private constructor
}

Result<std::unique_ptr<FileStream>> FileStream::OpenRead(const std::string& path) {
  return Open(path, FileAccess::kRead, FileShare::kRead, FileCreate::kOpenExisting);
}

// Empties an existing file and shares it with nobody while the stream lives; read access lets the
// caller read back what it wrote.
Result<std::unique_ptr<FileStream>> FileStream::Create(const std::string& path) {
  return Open(path, FileAccess::kReadWrite, FileShare::kExclusive, FileCreate::kCreateAlways);
}

FileStream::~FileStream() { CloseHandle(fd_); }

// Repeats ReadFile until `count` bytes are in or nothing more comes. A short count means end of
// file or an error; only the error sets last_error_, which a successful read does not clear.
size_t FileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    // A DWORD holds less than 4 GiB, so a larger count would be cut by the cast: 2.5 GiB goes as
    // pieces of 1, 1 and 0.5 GiB.
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!ReadFile(fd_, static_cast<char*>(buffer) + done, piece, &n, nullptr)) {
      last_error_ = static_cast<int>(GetLastError());
      break;
    }
    // Success with no bytes is the end of the file; without this the loop would never finish.
    if (n == 0) break;
    done += n;
  }
  return done;
}

size_t FileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!WriteFile(fd_, static_cast<const char*>(buffer) + done, piece, &n, nullptr)) {
      last_error_ = static_cast<int>(GetLastError());
      break;
    }
    // A write that succeeds without taking a byte would otherwise repeat forever.
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Returns the new position counted from the start of the file, or -1 on failure: Seek(-4, kEnd) in
// a 10-byte file returns 6. A position past the end is allowed and does not grow the file by
// itself.
int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  DWORD method = FILE_BEGIN;
  if (origin == SeekOrigin::kCurrent) method = FILE_CURRENT;
  if (origin == SeekOrigin::kEnd) method = FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (!SetFilePointerEx(fd_, distance, &result, method)) return -1;
  return result.QuadPart;
}

// Asks the handle and so leaves the file pointer alone; -1 means failure.
int64_t FileStream::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(fd_, &size)) return -1;
  return size.QuadPart;
}

bool FileStream::SetSize(int64_t size) {
  // The end of file moves to the file pointer; the position stays where it was.
  const int64_t position = Seek(0, SeekOrigin::kCurrent);
  // The tests run left to right, so a negative size or an unknown position stops the call before
  // the pointer moves. Cutting a file to 40 bytes from position 100 leaves the position at 100,
  // past the new end.
  if (size < 0 || position < 0 || Seek(size, SeekOrigin::kBegin) < 0 || !SetEndOfFile(fd_)) {
    // Read before the Seek below, which may replace the thread's error code.
    last_error_ = static_cast<int>(GetLastError());
    Seek(position, SeekOrigin::kBegin);
    return false;
  }
  return Seek(position, SeekOrigin::kBegin) >= 0;
}

// Returns only when Windows has written the file's buffered data to the device, so it can be slow.
bool FileStream::Flush() { return FlushFileBuffers(fd_) != 0; }

// Windows has no call that starts writing a file back without waiting.
void FileStream::StartFlush() {}

// Carries over the read-only, hidden, system and archive attributes from the file `Original` has
// open. Both files are reached through their handles, so a rename in the meantime does not matter.
Status FileStream::AdoptOwnerAndMode(const FileStream& Original) {
  BY_HANDLE_FILE_INFORMATION old{};
  if (!GetFileInformationByHandle(Original.fd_, &old)) {
    const DWORD error = GetLastError();
    return Status::Error(Describe("cannot look at", Original.path(), error),
                         static_cast<int>(error));
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE;
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  // Zero here would mean "leave the attributes alone", so a file with none of the four is given
  // NORMAL, which clears whatever this file had.
  basic.FileAttributes = (old.dwFileAttributes & kKept) != 0
                             ? old.dwFileAttributes & kKept
                             : static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  if (!SetFileInformationByHandle(fd_, FileBasicInfo, &basic, sizeof basic)) {
    const DWORD error = GetLastError();
    return Status::Error(Describe("cannot set the attributes of", path_, error),
                         static_cast<int>(error));
  }
  return Status::Ok();
}

// Puts `replacement` under this file's name in two renames: the current file goes aside, then the
// new one takes the free name. The stream's own handle is open throughout, so it must have been
// opened with shared deletion. Afterwards fd_ still refers to the old file, not to the new one.
Status FileStream::ReplaceWith(const std::string& replacement) {
  const std::wstring wide = SpeltOnDisk(WidePath(path_));
  const std::wstring aside = wide + L".vaskold";
  // REPLACE_EXISTING overwrites an aside file left from an earlier run.
  if (!MoveFileExW(wide.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    return Status::Error(Describe("cannot move aside", path_, error), static_cast<int>(error));
  }
  // COPY_ALLOWED lets the replacement come from another volume. Nothing is overwritten here, as
  // the move above has just freed the name.
  if (!MoveFileExW(WidePath(replacement).c_str(), wide.c_str(), MOVEFILE_COPY_ALLOWED)) {
    const DWORD error = GetLastError();
    // Puts the old file back under its name; the error was saved first, so the caller hears why
    // the replacement failed and not how this move went.
    MoveFileExW(aside.c_str(), wide.c_str(), 0);
    return Status::Error(Describe("cannot rename " + replacement + " to", path_, error),
                         static_cast<int>(error));
  }
  // Shared deletion lets it go while held: the name goes when this handle closes.
  ::DeleteFileW(aside.c_str());
  return Status::Ok();
}

bool IsFileInUse(const std::string& path) {
  // Read and write, letting others only read: fails while anybody else
  // writes, or denies writing. A missing or inaccessible file fails too:
  // callers test existence.
  const HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Any failure counts as in use, a read-only file included, because write access is refused there
  // too.
  if (handle == INVALID_HANDLE_VALUE) return true;
  CloseHandle(handle);
  return false;
}

// Asks the Restart Manager which processes hold the file, without opening it. False also covers a
// missing file and any failed query, so it means "not known to be held".
bool IsOpenInAnotherProcess(const std::string& path) {
  if (!FileExists(path)) return false;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return false;
  const std::wstring wide = WidePath(path);
  LPCWSTR files[] = {wide.c_str()};
  bool held = false;
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> processes;
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    // With no room offered, this reports ERROR_MORE_DATA and the size needed, or success when
    // nobody holds the file.
    DWORD status = RmGetList(session, &needed, &count, nullptr, &reasons);
    // A loop rather than one retry, because more processes may open the file between two calls;
    // each round takes the newest `needed`.
    while (status == ERROR_MORE_DATA) {
      processes.resize(needed);
      count = needed;
      status = RmGetList(session, &needed, &count, processes.data(), &reasons);
    }
    if (status == ERROR_SUCCESS) {
      const DWORD self = GetCurrentProcessId();
      for (UINT i = 0; i < count && i < processes.size(); ++i) {
        // This process may hold the file itself, and that does not count.
        if (processes[i].Process.dwProcessId != self) held = true;
      }
    }
  }
  // Reached on every path once the session has started; a session left open would stay registered
  // with the system.
  RmEndSession(session);
  return held;
}

FilesOpenElsewhere FilesOpenElsewhere::Take() { return FilesOpenElsewhere(); }

// Asks afresh on each call, so the answer is of this moment and not of when Take ran.
bool FilesOpenElsewhere::Holds(const std::string& path) const {
  return IsOpenInAnotherProcess(path);
}

// Shares reading and writing, so a file that another program has open for writing can still be
// read, as long as that program shares reading.
Result<std::string> ReadWholeFile(const std::string& path) {
  auto file =
      FileStream::Open(path, FileAccess::kRead, FileShare::kReadWrite, FileCreate::kOpenExisting);
  if (!file) return file.status();
  std::string bytes;
  if (!(*file)->ReadRest(bytes)) return Status::Error("cannot read " + path, (*file)->last_error());
  return bytes;
}

// Create empties the file before the first byte is written, so the old contents are gone even when
// the write then fails.
Status WriteWholeFile(const std::string& path, const std::string& bytes) {
  auto file = FileStream::Create(path);
  if (!file) return file.status();
  if (!(*file)->WriteAll(bytes)) {
    const int error = (*file)->last_error();
    return Status::Error(Describe("cannot write", path, static_cast<DWORD>(error)), error);
  }
  return Status::Ok();
}

Status WritePrivateFile(const std::string& path, const std::string& bytes) {
  auto file =
      FileStream::Open(path, FileAccess::kWrite, FileShare::kExclusive, FileCreate::kCreateNew);
  if (!file) return file.status();
  if (!(*file)->WriteAll(bytes) || !(*file)->Flush()) {
    const int error = (*file)->last_error();
    return Status::Error(Describe("cannot write", path, static_cast<DWORD>(error)), error);
  }
  return Status::Ok();
}

}  // namespace vask
