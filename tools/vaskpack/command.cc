/*
 * Prints one line on stderr and returns the matching exit code, so a command can report and return
 * in one statement.
 */
#include "command.h"

#include <cstdio>

namespace vask::pack {

int Fail(const std::string& message) {
  std::fprintf(stderr, "vaskpack: %s\n", message.c_str());
  return kExitFailure;
}

int UsageError(const std::string& usage) {
  std::fprintf(stderr, "usage: vaskpack %s\n", usage.c_str());
  return kExitUsage;
}

}  // namespace vask::pack
