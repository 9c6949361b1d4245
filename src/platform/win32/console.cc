#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "wide.h"

namespace vask {

void SetBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  const HANDLE in =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) {
    CloseHandle(in);
    return std::nullopt;
  }
  const HANDLE out =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const auto show = [out](const std::wstring& text) {
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE) {
      WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  };
  SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                         ENABLE_PROCESSED_INPUT);
  show(Widen(prompt));
  std::wstring line;
  bool ended = false;
  wchar_t buffer[128];
  DWORD got = 0;
  while (!ended && ReadConsoleW(in, buffer, 128, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got && !ended; ++i) {
      if (buffer[i] == L'\n') {
        ended = true;
      } else if (buffer[i] != L'\r') {
        line += buffer[i];
      }
    }
  }
  SecureZeroMemory(buffer, sizeof buffer);
  SetConsoleMode(in, saved);
  show(L"\r\n");
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  if (!ended && line.empty()) return std::nullopt;
  std::string utf8;
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    utf8.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size,
                        nullptr, nullptr);
  }
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return utf8;
}

}  // namespace vask
