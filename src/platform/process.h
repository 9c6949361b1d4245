// Starting programs from a Windows-style command line.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace vask {

// Splits a command line as Windows programs do: blanks and tabs separate
// arguments; double quotes group; 2n backslashes before a quote give n
// backslashes and a quote that toggles grouping, 2n+1 give n and a literal
// quote; "" inside a group is a literal quote. The first argument (the
// program) ends at its closing quote or the first blank, without escapes.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The program's arguments after its name, as native text (UTF-8): main()'s
// on POSIX; on Windows from the wide command line, since main()'s narrow
// copy has lost what the code page cannot spell.
std::vector<std::string> NativeArguments(int argc, char** argv);

// Every program started here runs in a new process group. An elevated run
// acting for a player (elevation.h) starts it as that player, in the
// player's environment; when the rights cannot be dropped the start fails
// and nothing runs. Otherwise it gets the caller's environment.

// Starts the command line with the caller's folder; when `wait` is set,
// returns after it ended with its exit code. Without `wait` the child is
// reaped in the background.
Result<int> StartProcess(const std::string& command_line, bool wait);

// The executable `name` in one of the absolute folders of PATH (the player's
// when acting for one), or "". On Windows a name without an extension is
// also looked for with ".exe".
std::string FindProgram(const std::string& name);

// Opens `Target`, an address or a document's native path (UTF-8), with the
// desktop's handler (xdg-open; the shell's "open" on Windows) without
// waiting. For an elevated run, whose toolkit would open it as root.
Result<int> OpenWithDesktop(const std::string& Target);

// Whether `Path` (a program path) names a program: a Windows program
// (".exe", any case) or, outside Windows, a file with execute permission.
bool IsProgram(const std::string& Path);

// Starts the game client `Program` (a program path) with `Parameters`, a
// Windows command line tail, without waiting. A Windows program (".exe",
// any case) is started through wine when wine is installed, otherwise
// directly, as is every other program. On Windows the shell opens it with
// the verb "open".
Result<int> StartClientProgram(const std::string& Program, const std::string& Parameters);

// Starts `CommandLine` (program first, quoted when it holds blanks) as a new
// process; with `Wait`, returns once it has ended. Failures are not reported:
// the self-update hand-over has nobody left to tell.
void LaunchProcess(const std::string& CommandLine, bool Wait);

}  // namespace vask
