// Texts that leave the script engine. Duktape keeps strings as CESU-8: a
// character outside the Basic Multilingual Plane made by a script is two
// encoded surrogates, a lone surrogate is possible, and a string built from
// raw bytes need not be UTF-8 at all. Everything the engine hands to the rest
// of the program (alert texts, window titles, error messages) goes through
// EngineTextToUtf8 first.
#pragma once

#include <string>
#include <string_view>

namespace vask {

// Well-formed UTF-8 for any engine string: a surrogate pair becomes its one
// four-byte character, a lone surrogate or an ill-formed sequence U+FFFD;
// well-formed UTF-8 passes unchanged.
std::string EngineTextToUtf8(std::string_view engine_text);

}  // namespace vask
