// A stand-in for a program the patcher starts, on Windows: writes the
// arguments it was started with, each followed by "|", into started.txt
// beside itself (through started.part, so a reader never sees half of it).
// The POSIX tests use a shell script for the same.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

int wmain() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 1;
  std::wstring text;
  for (int i = 1; i < count; ++i) text += std::wstring(args[i]) + L"|";
  LocalFree(args);

  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  std::wstring folder(self, length);
  folder.resize(folder.find_last_of(L'\\') + 1);

  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero

  const std::wstring part = folder + L"started.part";
  const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) &&
      written == utf8.size();
  CloseHandle(file);
  if (!ok) return 1;
  return MoveFileExW(part.c_str(), (folder + L"started.txt").c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 1;
}
