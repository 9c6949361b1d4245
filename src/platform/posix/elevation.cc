#include "platform/elevation.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {

namespace {

// pkexec's own answers: 126 the user dismissed the dialog, 127 not allowed
// or pkexec failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// The player's variables: only programs started as the player get them.
constexpr const char* kCarriedVariables[] = {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                             "WINEPREFIX", "PATH", "WAYLAND_DISPLAY"};
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The value of `name` in `env`, or nullopt when it is absent or empty.
std::optional<std::string> Lookup(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      std::string value = entry.substr(name.size() + 1);
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

bool IsLanguageVariable(const std::string& entry) {
  return entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0 ||
         entry.rfind("LC_", 0) == 0;
}

// The display and the language as `env` has them, for root and player alike.
void AddDisplayAndLanguage(const std::vector<std::string>& env, std::vector<std::string>& out) {
  if (auto display = Lookup(env, "DISPLAY")) out.push_back("DISPLAY=" + *display);
  if (auto cookie = Lookup(env, "XAUTHORITY")) out.push_back("XAUTHORITY=" + *cookie);
  for (const std::string& entry : env) {
    const size_t equals = entry.find('=');
    if (IsLanguageVariable(entry) && equals != std::string::npos && equals + 1 < entry.size()) {
      out.push_back(entry);
    }
  }
}

std::optional<TPlayer> g_player;

}  // namespace

std::vector<std::string> RelaunchAssignments(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  AddDisplayAndLanguage(env, out);
  // An X session's default cookie, which root could not find under its own
  // home.
  if (!Lookup(env, "XAUTHORITY") && Lookup(env, "DISPLAY")) {
    if (auto home = Lookup(env, "HOME")) {
      const std::string cookie = *home + "/.Xauthority";
      if (::access(cookie.c_str(), R_OK) == 0) out.push_back("XAUTHORITY=" + cookie);
    }
  }
  // A Wayland display is a socket in the runtime folder, which root does
  // not get: root reaches it by its full path.
  if (auto wayland = Lookup(env, "WAYLAND_DISPLAY")) {
    const auto runtime = Lookup(env, "XDG_RUNTIME_DIR");
    out.push_back("WAYLAND_DISPLAY=" +
                  ((*wayland)[0] != '/' && runtime ? *runtime + "/" + *wayland : *wayland));
  }
  for (const char* name : kCarriedVariables) {
    if (auto value = Lookup(env, name))
      out.push_back(kCarriedPrefix + std::string(name) + "=" + *value);
  }
  return out;
}

std::vector<std::string> PlayerEnvironment(const TPlayer& player,
                                           const std::vector<std::string>& env) {
  std::vector<std::string> out = {"HOME=" + player.Home, "USER=" + player.Name,
                                  "LOGNAME=" + player.Name,
                                  "SHELL=" + (player.Shell.empty() ? "/bin/sh" : player.Shell)};
  AddDisplayAndLanguage(env, out);
  for (const char* name : kCarriedVariables) {
    auto value = Lookup(env, kCarriedPrefix + std::string(name));
    if (!value && std::string(name) == "PATH") value = kDefaultPath;
    if (value) out.push_back(std::string(name) + "=" + *value);
  }
  return out;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

std::string ProgramSearchPath() {
  const std::string name = g_player ? std::string(kCarriedPrefix) + "PATH" : std::string("PATH");
  const char* path = std::getenv(name.c_str());
  return path != nullptr && *path != '\0' ? path : kDefaultPath;
}

std::optional<TPlayer> PlayerFromPkexec(const char* pkexec_uid, uid_t euid) {
  if (euid != 0 || pkexec_uid == nullptr) return std::nullopt;
  const std::string text = pkexec_uid;
  // Plain decimal digits only: no sign, blank or base prefix that strtoul
  // would let through.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long number = std::stoull(text);
  const auto uid = static_cast<uid_t>(number);
  if (number == 0 || uid != number || uid == static_cast<uid_t>(-1)) return std::nullopt;

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return std::nullopt;
  return TPlayer{entry.pw_uid, entry.pw_gid, entry.pw_name ? entry.pw_name : "",
                 entry.pw_dir ? entry.pw_dir : "", entry.pw_shell ? entry.pw_shell : ""};
}

void InitActingPlayer() { g_player = PlayerFromPkexec(std::getenv("PKEXEC_UID"), ::geteuid()); }

const TPlayer* ActingPlayer() { return g_player ? &*g_player : nullptr; }

void SetActingPlayer(std::optional<TPlayer> Player) { g_player = std::move(Player); }

void GiveToPlayer(int fd) {
  // A failure is the file system's: one that keeps no owners has its own.
  if (g_player) (void)::fchown(fd, g_player->Uid, g_player->Gid);
}

void GiveDirectoryToPlayer(const std::string& native_path) {
  if (!g_player) return;
  // Through a descriptor that refuses links: the folder may sit in one the
  // player owns already, where a link could be put in its place.
  const int fd = ::open(native_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  GiveToPlayer(fd);
  ::close(fd);
}

std::optional<TFileOwner> FileOwner(const std::string& path) {
  struct stat info {};
  if (::stat(ToNativePath(path).c_str(), &info) != 0) return std::nullopt;
  return TFileOwner{info.st_uid, info.st_gid};
}

bool SetFileOwner(const std::string& path, const TFileOwner& owner) {
  return ::chown(ToNativePath(path).c_str(), owner.Uid, owner.Gid) == 0;
}

// No split administrator token: only the folder probe decides.
bool IsAdministratorsMember() { return true; }

bool IsSuperUser() { return ::geteuid() == 0; }

bool RelaunchElevated(const std::string& exe_path, const std::vector<std::string>& args,
                      int& exit_code) {
  if (::geteuid() == 0) return false;
  const std::string pkexec = FindProgram("pkexec");
  if (pkexec.empty()) return false;

  std::vector<std::string> words = {pkexec};
  // The session goes along through env, unless the program's path would
  // read as one more assignment.
  const std::string program = ToNativePath(exe_path);
  const std::string env = FindProgram("env");
  if (!env.empty() && program.find('=') == std::string::npos) {
    words.push_back(env);
    for (std::string& assignment : RelaunchAssignments(CurrentEnvironment())) {
      words.push_back(std::move(assignment));
    }
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status)) return false;
  const int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed || code == kPkexecRefused) return false;
  exit_code = code;
  return true;
}

}  // namespace vask
