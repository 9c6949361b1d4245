#include "support/run_tool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>

namespace vask::test {

namespace {

constexpr int kStartAttempts = 3;
constexpr DWORD kStartPauseMs = 250;

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  // Empty input and a failed conversion both give an empty string.
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// One argument quoted so that the program's own splitting gives it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument needs the quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Counts the backslashes held back until the next character shows how many to write: one before
  // a quote becomes three and the quote, one before a letter stays one, and one at the end becomes
  // two.
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  return out + L"\"";
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                     0, nullptr);
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const TempDir& scratch) {
  const std::wstring wide_program = Wide(program);
  std::wstring line = L"\"" + wide_program + L"\"";
  for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));
  const HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = Inheritable(Wide(scratch / ".tool-stdout"), GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = Inheritable(Wide(scratch / ".tool-stderr"), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // Wine under load now and then fails to start a process that starts
  // fine a moment later (seen about once in 25 runs of eight suites side by
  // side); a program that cannot start at all fails every try.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    if (attempt > 1) Sleep(kStartPauseMs);
    started = CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &child) != 0;
    if (started) break;
    error = GetLastError();
    if (attempt < kStartAttempts)
      std::cerr << "(cannot start " << program << ", error " << error << "; trying again)\n";
  }
  for (const HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  ToolRun run;
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << " (error " << error << ")";
    return run;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  run.exit_code = static_cast<int>(code);
  run.out = scratch.Read(".tool-stdout");
  run.err = scratch.Read(".tool-stderr");
  return run;
}

}  // namespace vask::test
