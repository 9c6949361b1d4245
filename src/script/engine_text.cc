/*
 * Turns the engine's strings into well-formed UTF-8 in one pass from front to back. Decode reads
 * one sequence at a time, and EngineTextToUtf8 then copies it, joins it with its partner surrogate
 * or puts U+FFFD in its place. Each round moves on by at least one byte, so any input comes to an
 * end.
 */
#include "script/engine_text.h"

#include <cstdint>

namespace vask {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `at`: its code point and length, or false when the
// bytes there are not one well-formed sequence of one to four bytes.
// Surrogates (ED A0..BF xx) count as well-formed here; the caller pairs them.
bool Decode(std::string_view text, size_t at, uint32_t& code, size_t& length) {
  // `at` must lie inside the text, as the lead byte is read before any length check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  uint32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    length = 1;
    // C0 and C1 could only start overlong forms of ASCII, and leads above F4 would pass U+10FFFF,
    // so neither is accepted.
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    code = lead & 0x1F;
    length = 2;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    code = lead & 0x0F;
    length = 3;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    code = lead & 0x07;
    length = 4;
    minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at < length) return false;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = code << 6 | (byte(i) & 0x3F);
  }
  // `minimum` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  return code >= minimum && code <= 0x10FFFF;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // 0x1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

std::string EngineTextToUtf8(std::string_view engine_text) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(engine_text.size());
  size_t at = 0;
  while (at < engine_text.size()) {
    uint32_t code = 0;
    size_t length = 0;
    if (!Decode(engine_text, at, code, length)) {
      // One replacement for the bad byte and the continuation bytes after it.
      out += kReplacement;
      ++at;
      // In E2 82 41 the first two bytes give one U+FFFD and the "A" is kept.
      while (at < engine_text.size() &&
             IsContinuation(static_cast<unsigned char>(engine_text[at]))) {
        ++at;
      }
      continue;
    }
    if (IsHighSurrogate(code)) {
      uint32_t low = 0;
      size_t low_length = 0;
      if (at + length < engine_text.size() && Decode(engine_text, at + length, low, low_length) &&
          IsLowSurrogate(low)) {
        // Each half carries ten bits: ED A0 BD ED B8 80 decodes to D83D and DE00, so 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        at += length + low_length;
        continue;
      }
      // Only the high half is used up here; whatever follows it is decoded afresh in the next
      // round.
      out += kReplacement;
    } else if (IsLowSurrogate(code)) {
      out += kReplacement;
    } else {
      out.append(engine_text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace vask
