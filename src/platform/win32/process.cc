#include "platform/process.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/locale.h"
#include "platform/text.h"
#include "wide.h"

namespace vask {

namespace {

Status Failure(const std::string& what, DWORD error) {
  return Status::Error(what + ": " + SystemErrorText(error), static_cast<int>(error));
}

bool HasExtension(const std::string& path, const char* extension) {
  return path.size() >= 4 && AsciiLowerCase(path.substr(path.size() - 4)) == extension;
}

// Asks the shell to open `file` (wide, as given) the way Explorer would.
Result<int> ShellOpen(const std::wstring& file, const std::wstring& parameters,
                      const std::string& name) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Finish the start before returning: the caller may end right after.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Failure("cannot open " + name, GetLastError());
  return 0;
}

}  // namespace

Result<int> StartProcess(const std::string& command_line, bool wait) {
  const std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty() || args[0].empty()) {
    return Status::Error("empty command line", ERROR_INVALID_PARAMETER);
  }
  // The program started splits the line itself: it goes as given, from its
  // first non-blank, where Windows looks for the program's name.
  // CreateProcessW may write into its buffer.
  std::wstring line = Widen(command_line.substr(command_line.find_first_not_of(" \t")));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &startup, &process)) {
    return Failure("cannot start " + args[0], GetLastError());
  }
  CloseHandle(process.hThread);
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code)) code = static_cast<DWORD>(-1);
  }
  // Windows keeps nothing of an ended process that nobody holds.
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string FindProgram(const std::string& name) {
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring folders(size, L'\0');
  folders.resize(GetEnvironmentVariableW(L"PATH", folders.data(), size));
  const std::wstring wide = Widen(name);
  // "wine" is found as "wine.exe", as the command prompt would find it.
  const bool bare = wide.find(L'.') == std::wstring::npos;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    std::wstring folder = folders.substr(start, end - start);
    start = end + 1;
    // Only absolute folders ("C:\..." or "\\server\..."): the current
    // folder is never searched.
    const bool absolute = (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') ||
                          (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
    if (!absolute) continue;
    if (folder.back() != L'\\') folder += L'\\';
    for (const std::wstring& candidate : {folder + wide, folder + wide + L".exe"}) {
      const DWORD attributes = GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Narrow(candidate);
      }
      if (!bare) break;
    }
  }
  return {};
}

bool IsProgram(const std::string& Path) { return HasExtension(Path, ".exe"); }

Result<int> StartClientProgram(const std::string& Program, const std::string& Parameters) {
  if (Program.empty()) return Status::Error("no program to start", ERROR_INVALID_PARAMETER);
  // The shell starts programs and opens whatever else the client names.
  return ShellOpen(WidePath(Program), Widen(Parameters), Program);
}

Result<int> OpenWithDesktop(const std::string& Target) {
  // An address or a native path, both UTF-8.
  const std::u16string target = Utf8ToUtf16(Target);
  return ShellOpen(std::wstring(target.begin(), target.end()), {}, Target);
}

void LaunchProcess(const std::string& CommandLine, bool Wait) {
  (void)StartProcess(CommandLine, Wait);
}

std::vector<std::string> NativeArguments(int, char**) {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int i = 1; i < count; ++i) {
    const std::wstring word = wide[i];
    words.push_back(Utf16ToUtf8(std::u16string(word.begin(), word.end())));
  }
  LocalFree(wide);
  return words;
}

}  // namespace vask
