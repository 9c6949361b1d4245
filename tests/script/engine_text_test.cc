/*
 * Checks EngineTextToUtf8 against a table of byte strings, each with the exact UTF-8 expected
 * back. Surrogates encoded one by one must be joined into a single character, malformed bytes must
 * turn into U+FFFD, and well-formed text must pass unchanged, zero bytes included.
 */
#include "script/engine_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace vask {
namespace {

struct TextCase {
  std::string name;
  std::string engine;
  std::string utf8;
};

class EngineTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(EngineTextTest, BecomesWellFormedUtf8) {
  EXPECT_EQ(EngineTextToUtf8(GetParam().engine), GetParam().utf8);
}

const std::string kFffd = "\xEF\xBF\xBD";

// Neighbouring bad bytes can share one mark: 80 BF gives one U+FFFD, while C0 AF E0 80 AF gives
// two. Some literals are split before "b" or "c" because a \x escape takes in every hex digit that
// follows it. The explicit length 3 keeps the text after the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, EngineTextTest,
    testing::Values(
        TextCase{"Empty", "", ""},
        TextCase{"AsciiWithZeroByte", std::string("a\0b", 3), std::string("a\0b", 3)},
        TextCase{"Utf8Unchanged", "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                 "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        // U+1F600 as the two surrogates D83D DE00, each encoded on its own.
        TextCase{"SurrogatePairJoined", "a\xED\xA0\xBD\xED\xB8\x80z", "a\xF0\x9F\x98\x80z"},
        TextCase{"LoneHighSurrogate", "\xED\xA0\xBDx", kFffd + "x"},
        TextCase{"HighSurrogateAtTheEnd", "x\xED\xA0\xBD", "x" + kFffd},
        TextCase{"LoneLowSurrogate", "\xED\xB8\x80", kFffd},
        TextCase{"TwoHighSurrogates", "\xED\xA0\xBD\xED\xA0\xBD", kFffd + kFffd},
        TextCase{"HighThenNonSurrogate", "\xED\xA0\xBD\xE2\x98\x83", kFffd + "\xE2\x98\x83"},
        TextCase{"StrayContinuationBytes", std::string("a\x80\xBF") + "b", "a" + kFffd + "b"},
        TextCase{"TruncatedSequence", std::string("\xE2\x98") + "b", kFffd + "b"},
        TextCase{"TruncatedAtTheEnd", "b\xF0\x9F\x98", "b" + kFffd},
        TextCase{"OverlongForm", "\xC0\xAF\xE0\x80\xAF", kFffd + kFffd},
        TextCase{"BeyondUnicode", std::string("\xF4\x90\x80\x80") + "c", kFffd + "c"},
        TextCase{"Latin1Byte", "caf\xE9!", "caf" + kFffd + "!"}),
    test::CaseName());

}  // namespace
}  // namespace vask
