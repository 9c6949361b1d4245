/*
 * Runs the text helpers over tables of inputs and exact results: byte sizes with units, hex digits
 * of buffers and of numbers, and splitting at a separator. The loops print the value that failed,
 * while the split cases run as separately named tests.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/case_name.h"

namespace vask {
namespace {

TEST(FormatByteSizeTest, WholeUnitsOf1024) {
  // The values sit at the edges of the units, and the remainder is dropped: 1536 / 1024 gives 1,
  // and 4294967295, one byte short of 4 GiB, gives 3.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 B"},         {1023, "1023 B"},         {1024, "1 KiB"},       {1536, "1 KiB"},
      {5242880, "5 MiB"}, {1073741823, "1023 MiB"}, {1073741824, "1 GiB"}, {4294967295u, "3 GiB"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatByteSize(value), text) << value;
}

TEST(HexTest, DigitsOfBytesAndOfNumbers) {
  // 0x00 and 0x0f show that a byte takes two digits even when the first is zero.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexDigits(bytes, sizeof bytes, HexCase::kLower), "000fa5ff");
  EXPECT_EQ(HexDigits(bytes, sizeof bytes, HexCase::kUpper), "000FA5FF");
  EXPECT_EQ(HexDigits(bytes, 0, HexCase::kUpper), "");
  // As printf's "%0*X": the width is a least, never a cut.
  const std::tuple<uint32_t, size_t, const char*> numbers[] = {
      {0, 0, "0"},           {0, 8, "00000000"},          {0xABC, 4, "0ABC"},
      {0x12345, 4, "12345"}, {0xDEADBEEF, 8, "DEADBEEF"}, {0xFFFFFFFF, 1, "FFFFFFFF"},
  };
  for (const auto& [value, digits, text] : numbers) {
    EXPECT_EQ(HexNumber(value, digits), text) << value << " " << digits;
  }
}

struct SplitCase {
  const char* name;
  char separator;
  const char* text;
  // The most parts to make, where 0 sets no limit. The last part takes the rest, separators
  // included: with 2, "12 my patch.gpf" splits only at the first blank.
  uint16_t limit;
  std::vector<std::string> parts;
};

class SplitByCharTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitByCharTest, Parts) {
  const SplitCase& c = GetParam();
  std::vector<std::string> list = {"kept"};
  SplitByChar(c.separator, c.text, list, c.limit);
  std::vector<std::string> expected = {"kept"};
  expected.insert(expected.end(), c.parts.begin(), c.parts.end());
  EXPECT_EQ(list, expected) << "parts are appended to what the list held";
}

// Empty text adds no part, yet a lone separator adds two empty ones, one for each side of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitByCharTest,
    testing::Values(
        SplitCase{"NumberAndNameWithBlanks", ' ', "12 my patch.gpf", 2, {"12", "my patch.gpf"}},
        SplitCase{"NoSeparator", ' ', "single", 2, {"single"}},
        SplitCase{"EmptyText", ' ', "", 2, {}},
        SplitCase{"NoLimitKeepsEmptyParts", ',', "a,,b,", 0, {"a", "", "b", ""}},
        SplitCase{"LimitOneIsTheWholeText", ' ', "a b c", 1, {"a b c"}},
        SplitCase{"OnlySeparator", ' ', " ", 0, {"", ""}}),
    test::CaseName());

}  // namespace
}  // namespace vask
