// Whether the patcher needs more rights than it has, and the restart that
// gets them.
//
// Linux has no split administrator token: every user counts as a member of
// the administrators, so only the probe of the current folder decides. The
// restart goes through pkexec, which asks for a password and runs the
// program as root.
#pragma once

#include <string>
#include <vector>

namespace vask {

// True when a file cannot be created in the current folder (the probe file
// "vaskneedle" + a random number is removed again at once).
bool NeedsElevation();

// Whether the process runs with the super-user's rights.
bool IsSuperUser();

// Starts `exe_path` (made absolute by the caller) again through pkexec with
// `args` (native command-line arguments, passed on unchanged) and waits for
// it. The player's display and language go along (through env, when it is
// installed), so that the elevated patcher shows its window and speaks the
// same language. False when pkexec is not installed, the user declines or is not
// allowed, or the process already runs as root (another restart could not
// give it more rights, only loop). On true, `exit_code` receives the exit
// code of the elevated run.
bool RelaunchElevated(const std::string& exe_path, const std::vector<std::string>& args,
                      int& exit_code);

// The command line without its leading program name: the name runs to the
// first character at or below a blank, a double quote hiding blanks up to
// the next double quote. The rest is returned unchanged, its leading blank
// included.
std::string CommandLineTail(const std::string& command_line);

}  // namespace vask
