// The user's language and the single-byte ("ANSI") code page it implies,
// worked out from LC_ALL, LC_MESSAGES and LANG the way Windows would pick
// them for that language, and conversions between that code page, UTF-8 and
// UTF-16.
#pragma once

#include <cstdint>
#include <string>

namespace vask {

// The Windows language identifier of the user's locale (1033 when unknown).
uint16_t UserDefaultLangID();
// Same, for an explicit locale name such as "de_DE.UTF-8".
uint16_t LangIDForLocale(const std::string& locale);

// The Windows ANSI code page of the user's locale (1252 when unknown).
unsigned AnsiCodePage();
unsigned AnsiCodePageForLocale(const std::string& locale);
// The code page of the system itself, whatever SetAnsiCodePage says.
unsigned SystemAnsiCodePage();
// Overrides the code page for this process; 0 restores the locale's. Tests
// and tools use it to pin conversions.
void SetAnsiCodePage(unsigned code_page);

// Conversions. Characters that the target cannot hold become "?". Pure
// ASCII passes through untouched in every direction.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
std::string Utf16ToAnsi(const std::u16string& text);
std::u16string AnsiToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace vask
