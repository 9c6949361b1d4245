// Helpers of the Windows side of the platform layer: program texts (ANSI
// code page bytes) become the wide names Windows calls take, here and
// nowhere else.
#pragma once

#include <string>

namespace vask {

// The program text in UTF-16, through the ANSI code page.
std::wstring Widen(const std::string& text);
// The program text from UTF-16.
std::string Narrow(const std::wstring& text);
// A program path as Windows takes it: wide, with "\" between folders.
std::wstring WidePath(const std::string& path);
// The system's message for a GetLastError code, on one line.
std::string SystemErrorText(unsigned long error);

}  // namespace vask
