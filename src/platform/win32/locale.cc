/*
 * Converts text between the ANSI code page, UTF-8 and UTF-16. UTF-16 is the hub: each conversion
 * between two byte encodings goes through ToUtf16 and then FromUtf16. The code page comes from
 * AnsiCodePage() at each call, not from SystemAnsiCodePage, which only reports what Windows is set
 * to. Failures do not reach the caller; they show up as "?" in the text.
 */
#include "platform/locale.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "wide.h"

namespace vask {

namespace {

// The pointer casts below and the unit-by-unit copies in Widen and Narrow depend on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");

bool IsAscii(std::string_view bytes) {
  // Without the cast a signed char such as 0xE9 would be negative and pass for ASCII.
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u16string ToUtf16(unsigned code_page, const std::string& text) {
  // The Windows call treats a length of 0 as an error, so empty text must not reach it.
  if (text.empty()) return std::u16string();
  const int size = static_cast<int>(text.size());
  // Measures first and converts second. The length is passed explicitly, so no terminating null is
  // counted and embedded nulls survive.
  const int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  // A failed conversion still gives text, one "?" for each input byte.
  if (n <= 0) return std::u16string(text.size(), u'?');
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

// Characters the code page cannot hold become "?" (UTF-8 takes no default
// character: it holds everything but lone surrogates, which become U+FFFD).
std::string FromUtf16(unsigned code_page, const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
  const int n = WideCharToMultiByte(code_page, 0, wide, size, nullptr, 0, fallback, nullptr);
  if (n <= 0) return std::string(text.size(), '?');
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide, size, out.data(), n, fallback, nullptr);
  return out;
}

}  // namespace

uint16_t UserDefaultLangID() { return GetUserDefaultLangID(); }

unsigned SystemAnsiCodePage() { return GetACP(); }

std::string AnsiToUtf8(const std::string& text) {
  // ASCII bytes are the same in both encodings, so the text needs no conversion.
  if (IsAscii(text)) return text;
  return FromUtf16(CP_UTF8, ToUtf16(AnsiCodePage(), text));
}

std::string Utf8ToAnsi(const std::string& text) {
  if (IsAscii(text)) return text;
  return FromUtf16(AnsiCodePage(), ToUtf16(CP_UTF8, text));
}

std::string Utf16ToAnsi(const std::u16string& text) { return FromUtf16(AnsiCodePage(), text); }
std::u16string AnsiToUtf16(const std::string& text) { return ToUtf16(AnsiCodePage(), text); }
std::string Utf16ToUtf8(const std::u16string& text) { return FromUtf16(CP_UTF8, text); }
std::u16string Utf8ToUtf16(const std::string& text) { return ToUtf16(CP_UTF8, text); }

std::wstring Widen(const std::string& text) {
  const std::u16string wide = AnsiToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& text) {
  return Utf16ToAnsi(std::u16string(text.begin(), text.end()));
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path);
  // Done after widening, where each "/" unit is a whole character and never half of one.
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

std::string SystemErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  LocalFree(buffer);
  // System messages end in a full stop and a line break, which would split a longer message:
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return Narrow(text);
}

}  // namespace vask
