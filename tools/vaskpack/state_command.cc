// vaskpack state get FILE: prints the stored patch number as unsigned
// decimal, 0 when the file or the number is absent.
// vaskpack state set FILE N: stores N (0 to 4294967295), keeping the file's
// other variables.
#include "state_command.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/fs.h"
#include "state/database.h"

namespace vask::pack {

namespace {

constexpr const char* kGetUsage = "state get FILE";
constexpr const char* kSetUsage = "state set FILE N";

// Unsigned decimal digits only, at most 4294967295.
bool ParsePatchNumber(const std::string& text, uint32_t& number) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return false;
  }
  number = static_cast<uint32_t>(value);
  return true;
}

// The patcher reads an unreadable state file as empty; for the operator that
// is worth an error rather than a silent 0, and `set` must not write over a
// file that is not a state file.
int CheckReadable(const std::string& path, const TDatabase& database) {
  if (DirectoryExists(path)) return Fail(path + ": is a folder");
  if (FileExists(path) && !database.ANBT.Loaded()) {
    return Fail(path + ": not a readable state file: " + database.ANBT.LastError());
  }
  return kExitOk;
}

int Get(const Args& args) {
  if (args.size() != 1) return UsageError(kGetUsage);
  TDatabase database(args[0]);
  if (const int failed = CheckReadable(args[0], database)) return failed;
  std::printf("%lu\n", static_cast<unsigned long>(database.GetPatchID()));
  return kExitOk;
}

int Set(const Args& args) {
  if (args.size() != 2) return UsageError(kSetUsage);
  uint32_t number = 0;
  if (!ParsePatchNumber(args[1], number)) {
    return Fail(args[1] + ": not a patch number (0 to 4294967295)");
  }
  TDatabase database(args[0]);
  if (const int failed = CheckReadable(args[0], database)) return failed;
  if (!database.SetPatchID(number)) return Fail(database.ANBT.LastError());
  return kExitOk;
}

}  // namespace

int RunState(const Args& args) {
  if (args.empty()) return UsageError(kStateUsage);
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "get") return Get(rest);
  if (args[0] == "set") return Set(rest);
  return UsageError(kStateUsage);
}

}  // namespace vask::pack
