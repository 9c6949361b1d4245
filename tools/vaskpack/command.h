// The subcommands of `vaskpack`, the operator's tool. main.cc dispatches on
// the first word to one command family; each family lives in its own
// <family>_command.cc and reports through the helpers below, so every
// failure is one line on stderr with the exit codes every tool shares.
#pragma once

#include <string>
#include <vector>

namespace vask::pack {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  const char* name;              // the first word on the command line
  const char* usage;             // the family's forms, without "vaskpack"
  int (*run)(const Args& args);  // gets the words after the name
};

// Every command family, in the order usage lists them.
const std::vector<Command>& Commands();

// Prints "vaskpack: <message>" on stderr; returns kExitFailure.
int Fail(const std::string& message);
// Prints "usage: vaskpack <usage>" on stderr; returns kExitUsage.
int UsageError(const std::string& usage);

}  // namespace vask::pack
