/*
 * Derives the user's language and code page from the locale environment and converts text between
 * the ANSI code page, UTF-8 and UTF-16. The conversions share Convert, which opens an iconv
 * descriptor for each call and keeps nothing between calls. AsBytes and FromBytes carry UTF-16
 * text in and out of it as bytes. What cannot be converted becomes "?" and is not reported to the
 * caller.
 */
#include "platform/locale.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vask {

namespace {

static_assert(std::endian::native == std::endian::little,
              "UTF-16 conversions assume a little-endian host");

std::string UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset: with LC_ALL="" and LC_MESSAGES unset, LANG decides.
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

std::string CodePageName(unsigned code_page) { return "CP" + std::to_string(code_page); }

bool IsAscii(std::string_view bytes) {
  // Where char is signed, a byte such as 0xE9 is negative and would pass as below 0x80 without the
  // cast.
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// How many input bytes to skip after an invalid sequence.
enum class Source { kAnsi, kUtf8, kUtf16 };

// The result is at least 1 while input is left, which is what lets Convert's loop end. For UTF-8
// the bytes E2 82 41 skip 2, so the "A" after the broken sequence survives. UTF-16 skips a whole
// unit to stay aligned.
size_t SkipInvalid(Source source, const char* in, size_t left) {
  switch (source) {
    case Source::kAnsi: return 1;
    case Source::kUtf16: return std::min<size_t>(2, left);
    case Source::kUtf8: {
      size_t n = 1;
      while (n < left && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80) ++n;
      return n;
    }
  }
  return 1;
}

// Converts with iconv; what the target cannot hold becomes `replacement`
// (already encoded in the target).
std::string Convert(const std::string& from, const std::string& to, std::string_view input,
                    Source source, std::string_view replacement) {
  // When iconv does not know the pair of encodings, the input comes back unconverted.
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
  std::string output;
  output.reserve(input.size() * 2 + 8);
  char buffer[4096];
  char* in = const_cast<char*>(input.data());  // iconv's signature is not const-correct
  size_t in_left = input.size();
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    // iconv moves `in` and `in_left` itself, so the next round goes on where this one stopped.
    const size_t result = iconv(cd, &in, &in_left, &out, &out_left);
    // Whatever was converted before an error is good and must be kept, so it is appended before
    // the result is looked at.
    output.append(buffer, static_cast<size_t>(out - buffer));
    if (result != static_cast<size_t>(-1)) break;
    // Only the buffer is full; the next round starts with it empty.
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end.
    output.append(replacement);
    const size_t skip = SkipInvalid(source, in, in_left);
    in += skip;
    in_left -= skip;
  }
  char* out = buffer;
  size_t out_left = sizeof buffer;
  // A call without input writes out what the converter still holds back, which stateful encodings
  // need at the end.
  iconv(cd, nullptr, nullptr, &out, &out_left);
  output.append(buffer, static_cast<size_t>(out - buffer));
  iconv_close(cd);
  return output;
}

// The view points into `text` and must not outlive it.
std::string_view AsBytes(const std::u16string& text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(bytes.size() / 2, u'\0');
  std::copy_n(bytes.data(), text.size() * 2, reinterpret_cast<char*>(text.data()));
  return text;
}

// The length is given because the second byte is zero, where a plain literal would end.
const std::string_view kQuestion16("?\0", 2);

}  // namespace

uint16_t UserDefaultLangID() { return LangIDForLocale(UserLocaleName()); }

unsigned SystemAnsiCodePage() { return AnsiCodePageForLocale(UserLocaleName()); }

std::string AnsiToUtf8(const std::string& text) {
  // Bytes below 0x80 are taken to mean the same in the code page as in UTF-8, so such text needs
  // no iconv.
  if (IsAscii(text)) return text;
  return Convert(CodePageName(AnsiCodePage()), "UTF-8", text, Source::kAnsi, "?");
}

std::string Utf8ToAnsi(const std::string& text) {
  if (IsAscii(text)) return text;
  return Convert("UTF-8", CodePageName(AnsiCodePage()), text, Source::kUtf8, "?");
}

std::string Utf16ToAnsi(const std::u16string& text) {
  return Convert("UTF-16LE", CodePageName(AnsiCodePage()), AsBytes(text), Source::kUtf16, "?");
}

std::u16string AnsiToUtf16(const std::string& text) {
  return FromBytes(
      Convert(CodePageName(AnsiCodePage()), "UTF-16LE", text, Source::kAnsi, kQuestion16));
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return Convert("UTF-16LE", "UTF-8", AsBytes(text), Source::kUtf16, "?");
}

std::u16string Utf8ToUtf16(const std::string& text) {
  // ASCII has no shortcut here, since it changes too: "A" becomes the bytes 41 00 and then one
  // unit.
  return FromBytes(Convert("UTF-8", "UTF-16LE", text, Source::kUtf8, kQuestion16));
}

}  // namespace vask
