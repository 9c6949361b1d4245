// Whether the patcher needs more rights than it has, and the restart that
// gets them.
//
// Windows: a member of the administrators runs with a filtered token until
// it is elevated; the probe of the current folder decides whether the
// program needs more, and the shell's "runas" asks for it.
//
// Linux has no split administrator token: every user counts as a member of
// the administrators, so only the probe of the current folder decides. The
// restart goes through pkexec, which asks for a password and runs the
// program as root. That run acts for the player who asked (pkexec names
// them in PKEXEC_UID): what it creates is given to the player (file.h,
// fs.h), and every program it starts runs as the player (process.h), in the
// player's session, never as root.
//
// The acting player is set once at start-up, before any other thread
// exists, and only read afterwards.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <optional>
#include <string>
#include <vector>

namespace vask {

// True when the user is not a member of the administrators, or a file
// cannot be created in the current folder. The probe has no name that a run
// killed during it could leave behind (CanCreateUnnamedFile), except on a
// file system without such files, where the probe "vaskneedle" + a random
// number is removed again at once.
bool NeedsElevation();

// Windows: the access token (the thread's, else the process's) lists the
// Administrators group, whatever the group's attributes: an administrator
// whose token is filtered still counts. Elsewhere every user counts.
bool IsAdministratorsMember();

// Whether the process runs with the administrator's rights now: the
// super-user, or on Windows an elevated token.
bool IsSuperUser();

// Starts `exe_path` (made absolute by the caller) again with more rights,
// with `args` (native command-line arguments, UTF-8), and waits for it.
// Windows: the shell's "runas" with RunasParameters(args). Linux: pkexec
// with the arguments unchanged; the player's session goes along through env
// (when it is installed): RelaunchAssignments of the current environment.
// False when the restart cannot be made (no pkexec, the shell refuses), the
// user declines or is not allowed, or the process already has the rights
// (another restart could not give it more, only loop). On true, `exit_code`
// receives the exit code of the elevated run.
bool RelaunchElevated(const std::string& exe_path, const std::vector<std::string>& args,
                      int& exit_code);

// The parameters of the "runas" restart: each argument quoted so that the
// started program splits them back as they were (SplitCommandLine),
// separated by blanks.
std::string RunasParameters(const std::vector<std::string>& args);

// The command line without its leading program name: the name runs to the
// first character at or below a blank, a double quote hiding blanks up to
// the next double quote. The rest is returned unchanged, its leading blank
// included.
std::string CommandLineTail(const std::string& command_line);

// Sets the acting player from the process's own PKEXEC_UID (nothing to do
// on Windows, where the elevated run is the player). Start-up calls it once,
// before any other thread exists.
void InitActingPlayer();

// Who owns a file, kept across its replacement. On Windows a file takes its
// rights from its folder, so there is nothing to keep: FileOwner finds none.
struct TFileOwner {
#ifndef _WIN32
  uid_t Uid = 0;
  gid_t Gid = 0;
#endif
};
std::optional<TFileOwner> FileOwner(const std::string& path);
// False when the owner cannot be changed (only root may give files away).
bool SetFileOwner(const std::string& path, const TFileOwner& owner);

// An elevated run on Windows is the player's own, so the parts below, which
// act for another user, exist on POSIX only.
#ifndef _WIN32

// --- The player an elevated run acts for. ---

struct TPlayer {
  uid_t Uid = 0;
  gid_t Gid = 0;  // the primary group
  std::string Name;
  std::string Home;
  std::string Shell;
};

// The player named by a PKEXEC_UID value, for a process whose effective user
// is `euid`. Only root trusts the value (anyone can set it); it must be a
// plain decimal user number other than 0 that has a passwd entry. Otherwise
// there is none.
std::optional<TPlayer> PlayerFromPkexec(const char* pkexec_uid, uid_t euid);

// The player the process acts for, or nullptr when it acts for itself.
const TPlayer* ActingPlayer();
// Replaces the acting player; for tests.
void SetActingPlayer(std::optional<TPlayer> Player);

// Gives what the process just created (an open file, a folder it made) to the
// acting player and the player's primary group; nothing without one. A file
// system that keeps no owners (a Windows partition) keeps its own: that is
// not an error.
void GiveToPlayer(int fd);
void GiveDirectoryToPlayer(const std::string& native_path);

// --- The player's session across the elevated restart. ---

// The prefix under which the restart carries the session variables that
// belong to the player's programs only (XDG_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS, WINEPREFIX, PATH, WAYLAND_DISPLAY): the root run
// must not write into the player's runtime folder, bus or Wine prefix, nor
// look programs up in the player's PATH.
inline constexpr const char* kCarriedPrefix = "VASK_PLAYER_";

// The "NAME=value" assignments the elevated run is started with, from the
// current environment `env` ("NAME=value" entries): the display (DISPLAY,
// XAUTHORITY, falling back to $HOME/.Xauthority as a session would; a
// WAYLAND_DISPLAY made absolute with the runtime folder, since root gets no
// runtime folder) and the language (LANG, LANGUAGE, LC_*) for the root run
// itself, and the player's own variables under kCarriedPrefix.
std::vector<std::string> RelaunchAssignments(const std::vector<std::string>& env);

// The whole environment of a program started as `player` by an elevated run
// whose environment is `env`: HOME, USER, LOGNAME and SHELL from the passwd
// entry; the display and the language as the run has them; the variables
// carried under kCarriedPrefix under their own names again (PATH falls back
// to /usr/local/bin:/usr/bin:/bin). Nothing else of root's.
std::vector<std::string> PlayerEnvironment(const TPlayer& player,
                                           const std::vector<std::string>& env);

// The process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// Where programs are looked up: the player's PATH when acting for a player
// (they will run as the player), else the process's own.
std::string ProgramSearchPath();

#endif  // !_WIN32

}  // namespace vask
