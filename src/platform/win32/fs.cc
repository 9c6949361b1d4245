#include "platform/fs.h"

#include <windows.h>

#include <algorithm>

#include "platform/locale.h"
#include "platform/random.h"
#include "wide.h"

// windows.h names its ANSI/wide pairs by macros that would rename ours.
#undef CopyFile
#undef DeleteFile

namespace vask {

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()); }

Status Failure(const std::string& what, const std::string& path, DWORD error) {
  return Status::Error(what + " " + path + ": " + SystemErrorText(error), static_cast<int>(error));
}

}  // namespace

std::string ToNativePath(const std::string& path) {
  std::string native = AnsiToUtf8(path);
  // Works byte by byte because in UTF-8 each byte of a multi-byte character is 0x80 or above, so a
  // "/" byte is always a real slash.
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

std::string FromNativePath(const std::string& native) { return Utf8ToAnsi(native); }

// Walks `Name` part by part below `Folder` and takes each part's spelling from the disk. With
// "Data" and "arc.dat" on disk, "data/ARC.DAT" becomes "Data\arc.dat". If no part differs, `Name`
// comes back untouched, its slashes included.
std::string ResolveNameCase(const std::string& Folder, const std::string& Name) {
  // Split in UTF-16: a double-byte character of the code page may end in a
  // byte that reads as "\".
  const std::wstring name = Widen(Name);
  std::wstring folder = Folder.empty() ? std::wstring(L".") : WidePath(Folder);
  if (folder.back() != L'\\') folder += L'\\';
  std::wstring resolved;
  bool exists = true;  // every component so far was found
  bool changed = false;
  size_t start = 0;
  // "<=" gives an empty name, or the end after a trailing separator, one pass with an empty part;
  // `start` then passes the size and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    std::wstring component = name.substr(start, end - start);
    // "." and ".." must stay as written, and a wildcard would be swapped for the first entry it
    // matches.
    if (exists && !component.empty() && component != L"." && component != L".." &&
        component.find_first_of(L"*?") == std::wstring::npos) {
      // The search names the entry as the folder spells it.
      WIN32_FIND_DATAW found{};
      const HANDLE search = FindFirstFileW((folder + component).c_str(), &found);
      // Once a part is missing nothing below it can be looked up, so the remaining parts are
      // copied as given.
      exists = search != INVALID_HANDLE_VALUE;
      if (exists) {
        FindClose(search);
        if (component != found.cFileName) {
          component = found.cFileName;
          changed = true;
        }
      }
    }
    // The next part is searched for inside this one, already in its true spelling.
    if (exists) folder += component + L'\\';
    resolved += component;
    if (end < name.size()) resolved += L'\\';
    start = end + 1;
  }
  return changed ? Narrow(resolved) : Name;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectories(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  // Each level in turn. A drive ("C:") or a share's root cannot be created
  // and need not be: only the last answer counts.
  for (size_t i = 1; i <= wide.size(); ++i) {
    // For "C:\a\b" the prefixes tried are "C:", "C:\a" and "C:\a\b". Levels that exist already
    // just fail to be created, which is ignored.
    if (i != wide.size() && wide[i] != L'\\') continue;
    CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // True also when the folder was there before; false when a plain file has the name.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DeleteFile(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool DeleteEmptyFolder(const std::string& path) {
  return RemoveDirectoryW(WidePath(path).c_str()) != 0;
}

Status CopyFile(const std::string& from, const std::string& to, bool overwrite) {
  // The last argument means "fail if the target exists", the reverse of `overwrite`.
  if (!CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), overwrite ? FALSE : TRUE)) {
    return Failure("cannot copy " + from + " to", to, GetLastError());
  }
  return Status::Ok();
}

// Windows has no executable permission bit to set, so the answer is just whether the file is
// there.
bool MakeExecutable(const std::string& path) { return FileExists(path); }

// Replaces an existing target. Between volumes Windows copies the file and deletes the source, so
// the change is then not a single step.
Status RenameFile(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the rename is on the disk.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return Failure("cannot rename " + from + " to", to, GetLastError());
  }
  return Status::Ok();
}

// Does nothing and reports success; RenameFile asks for write-through itself.
bool FlushFolder(const std::string&) { return true; }

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  // An empty path means the current folder, and also keeps back() below from meeting an empty
  // string.
  std::wstring pattern = WidePath(path.empty() ? std::string(".") : path);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Failure("cannot list", path, GetLastError());
  std::vector<DirEntry> entries;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while, `continue` goes to the condition, so the search still moves on to the next
    // entry.
    if (name == L"." || name == L"..") continue;
    entries.push_back({Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

// Returns the current folder with a closing "\", so a file name can be appended directly, or an
// empty string on failure.
std::string GetCurrentDir() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::string();
  std::wstring buffer(size, L'\0');
  const DWORD n = GetCurrentDirectoryW(size, buffer.data());
  // The first call counts the terminating null and the second does not, so a good result is below
  // `size`. Anything else means the folder changed to a longer one in between.
  if (n == 0 || n >= size) return std::string();
  buffer.resize(n);
  if (buffer.back() != L'\\') buffer += L'\\';
  return Narrow(buffer);
}

// Makes a path absolute by its text alone, so the file need not exist: in "C:\Games", "a\..\b.txt"
// gives "C:\Games\b.txt". On failure the path returns as given.
std::string FullPath(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring buffer(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
  if (n == 0 || n >= size) return path;
  buffer.resize(n);
  return Narrow(buffer);
}

bool SetCurrentDir(const std::string& path) {
  return SetCurrentDirectoryW(WidePath(path).c_str()) != 0;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A path that does not fit is cut and fills the whole buffer, so only a smaller count is
    // complete; otherwise the buffer doubles, 260 to 520 and on.
    if (n < buffer.size()) {
      buffer.resize(n);
      std::string path = Narrow(buffer);
      // The round trip shows whether the code page kept every character.
      if (Widen(path) == buffer) return path;
      // A folder the code page cannot spell ("?" in its place would name
      // nothing): its short name can be spelt, and names the same file.
      std::wstring short_path(GetShortPathNameW(buffer.c_str(), nullptr, 0), L'\0');
      const DWORD m = GetShortPathNameW(buffer.c_str(), short_path.data(),
                                        static_cast<DWORD>(short_path.size()));
      // Volumes may have no short names; the long path, with its substitutes, is then the best
      // answer left.
      if (m == 0 || m >= short_path.size()) return path;
      short_path.resize(m);
      std::string spelt = Narrow(short_path);
      return Widen(spelt) == short_path ? spelt : path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // Only a console handle has a mode, so the call fails when the stream is redirected to a file or
  // a pipe.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<bool> CanCreateUnnamedFile(const std::string& Folder) {
  std::string folder = Folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // A name another run holds is worth another try; anything else answers.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string probe = folder + "vaskneedle" + std::to_string(RandomBelow(9999999));
    const HANDLE file = ::CreateFileW(
        WidePath(probe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace vask
