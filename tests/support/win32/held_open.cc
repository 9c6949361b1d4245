#include "support/held_open.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "support/patience.h"

namespace vask::test {

namespace {

constexpr wchar_t kVariable[] = L"VASK_HOLD_FILE";

std::wstring FromUtf8(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// Whether somebody holds `path` so that it cannot be opened for writing.
bool Held(const std::wstring& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

// The child's side: run only when the parent asks for disabled tests by
// this name, with the file's name in its environment.
TEST(DISABLED_HeldOpenChild, HoldsTheFileNamedInItsEnvironment) {
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(kVariable, path.data(), static_cast<DWORD>(path.size())));
  ASSERT_FALSE(path.empty());
  // The parent's look whether the file is held yet opens it for writing for
  // a moment; an open that meets that look tries again.
  HANDLE file = INVALID_HANDLE_VALUE;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (file == INVALID_HANDLE_VALUE) {
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    Sleep(5);
  }
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Sleep(600 * 1000);  // until the parent ends this process
  CloseHandle(file);
}

HeldOpenElsewhere::HeldOpenElsewhere(const std::string& path) {
  const std::wstring wide = FromUtf8(path);
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring line = L"\"" + program +
                      L"\" --gtest_also_run_disabled_tests "
                      L"--gtest_filter=DISABLED_HeldOpenChild.HoldsTheFileNamedInItsEnvironment";
  // The child's report goes nowhere.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(kVariable, wide.c_str());
  const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &child) != 0;
  SetEnvironmentVariableW(kVariable, nullptr);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return;
  CloseHandle(child.hThread);
  process_ = child.hProcess;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Held(wide)) {
      held_ = true;
      return;
    }
    if (WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) return;  // it could not open it
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HeldOpenElsewhere::~HeldOpenElsewhere() { Release(); }

void HeldOpenElsewhere::Release() {
  held_ = false;
  if (process_ == nullptr) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

}  // namespace vask::test
