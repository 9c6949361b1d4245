#include "platform/elevation.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace vask {

namespace {

// Probe names can collide with a file left by another run; a few tries are
// plenty.
constexpr int kProbeTries = 8;

// One argument as the started program's splitting gives it back: quoted
// when it is empty or holds a blank or a quote; backslashes only count
// before a quote, so only those are doubled.
std::string QuotedArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // the closing quote follows
  return out + "\"";
}

}  // namespace

bool NeedsElevation() {
  if (!IsAdministratorsMember()) return true;
  if (const std::optional<bool> writable = CanCreateUnnamedFile(""); writable.has_value()) {
    return !*writable;
  }
  // A file system without unnamed files: a named probe, removed at once.
  for (int attempt = 0; attempt < kProbeTries; ++attempt) {
    const std::string probe = "vaskneedle" + std::to_string(RandomBelow(9999999));
    auto file = FileStream::Open(probe, FileAccess::kReadWrite, FileShare::kExclusiveReplaceable,
                                 FileCreate::kCreateNew);
    if (file) {
      // Deleted while still open: the name goes at once on POSIX, and on
      // Windows when the handle closes, which a killed process does too, so
      // a run stopped here leaves no probe in the player's folder.
      DeleteFile(probe);
      file->reset();
      return false;
    }
    // Only a name another run left behind is worth another try.
    if (!FileExists(probe) && !DirectoryExists(probe)) return true;
  }
  return true;
}

std::string RunasParameters(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += QuotedArgument(args[i]);
  }
  return out;
}

std::string CommandLineTail(const std::string& command_line) {
  const size_t n = command_line.size();
  size_t i = 0;
  while (i<n&& static_cast<unsigned char>(command_line[i])> ' ') {
    if (command_line[i] == '"') {
      const size_t close = command_line.find('"', i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else {
      ++i;
    }
  }
  return command_line.substr(i);
}

}  // namespace vask
