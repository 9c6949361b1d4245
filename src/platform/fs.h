// Folders, file names and the process's current folder. Paths as in file.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vask {

// The native form of a program path: "\" becomes "/", and the ANSI code page
// becomes UTF-8. And back, for names that come from the operating system.
std::string ToNativePath(const std::string& path);
std::string FromNativePath(const std::string& native);

bool FileExists(const std::string& path);  // a file, not a folder
bool DirectoryExists(const std::string& path);
// `Name`, a path relative to `Folder` with "\" or "/" between its
// components, spelt the way the file system spells it: a client folder
// copied from Windows has names in whatever letter case its installer chose,
// and the game finds them regardless. Components are looked up one by one
// from `Folder` (an empty one: the current folder):
// - a component that exists exactly as given stays;
// - otherwise an entry that differs from it only in the case of ASCII
//   letters takes its place; among several, the smallest in byte order of
//   their UTF-8 names;
// - the first component that does not exist, and every one after it, stays
//   as given, so new folders and files get the case the caller gives.
// Only the ASCII letters A-Z and a-z are folded: other characters (the ANSI
// code page's, compared as UTF-8, the form they have on disk) must match
// byte for byte. "." and ".." stay as given. A name with nothing to change
// is returned as it is; one that changed has "/" between its components.
// A Windows file system finds names whatever their case (its own folding,
// beyond ASCII) and holds one variant at most; there each component that
// exists takes the spelling it has on disk, and a name that changed has "\"
// between its components, so that messages name the file the player sees
// and a replaced file keeps its spelling.
std::string ResolveNameCase(const std::string& Folder, const std::string& Name);

// Whether a new file can be made in `Folder` (an empty one: the current
// folder), tried with a file that never has a name there (O_TMPFILE), or on
// Windows one the system deletes when its handle closes, which it also does
// for a killed process: wherever the process stops, nothing is left behind.
// std::nullopt where the file system offers no such file.
std::optional<bool> CanCreateUnnamedFile(const std::string& Folder);

// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// Removes a folder that holds nothing; false when it holds anything.
bool DeleteEmptyFolder(const std::string& path);
// Copies contents and permission bits. With `overwrite` false an existing
// target is an error.
Status CopyFile(const std::string& from, const std::string& to, bool overwrite);
// Replaces `to` atomically when both are in one folder.
// Lets everybody who may read `path` run it (a downloaded program). False
// when the file's mode cannot be changed. Windows runs a file by its name's
// extension: there it only checks that the file exists.
bool MakeExecutable(const std::string& path);
Status RenameFile(const std::string& from, const std::string& to);
// Pushes the folder's own entries (names made, renamed or removed in it) to
// the disk, so that a rename reported done survives a power cut. Windows
// writes renames through already (see RenameFile); there it does nothing.
bool FlushFolder(const std::string& folder);

// A file written beside its final place and removed again when this goes out
// of scope, unless it was renamed into place and the owner said so.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) DeleteFile(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

struct DirEntry {
  std::string name;  // program text (ANSI code page)
  bool is_directory = false;
};
// The entries of a folder in the file system's order, without "." and "..".
Result<std::vector<DirEntry>> ListDirectory(const std::string& path);

// The current folder, in program form, with a trailing "/" ("\" on Windows).
std::string GetCurrentDir();
// `path` made absolute against the current folder; an absolute path (on
// Windows one with a drive or a server) stays as it is.
std::string FullPath(const std::string& path);
bool SetCurrentDir(const std::string& path);

// The full path of the running executable (program form; on Windows by its
// short name when the code page cannot spell the long one).
std::string ExecutablePath();

// Sleeps the calling thread.
void SleepMs(unsigned milliseconds);

// Whether the process's standard error is a terminal (where a progress bar
// that redraws itself makes sense).
bool StandardErrorIsTerminal();

// "\" and "/" both separate the parts of a path, on every system: patch
// lists, archives and options written on Windows name files with either.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
// `folder` ending in a separator ("/" added when it has none); "" stays ""
// (the current folder).
std::string WithTrailingSeparator(std::string folder);

// The part of `path` after its last "\" or "/": a file's name.
std::string ExtractFileName(const std::string& path);
// The part of `path` up to and including its last "\\" or "/": the folder
// of a file, with its separator; "" without one.
std::string ExtractFilePath(const std::string& path);

// Creates the folder part of `Path` (up to its last "\" or "/") with every
// missing parent. Failures surface where the file is used.
void EnsureFileFolder(const std::string& Path);

}  // namespace vask
