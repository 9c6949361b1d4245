/*
 * Pins down how one TValue reads as integer, text and boolean, and how the lists that hold values
 * and sections look them up. Conversions are table-driven: each row builds a value through a
 * function, and a single parameterised test reads it back through the three getters. The remaining
 * tests drive the lists and the module-type words directly, each with its own local objects, so no
 * state passes between tests.
 */
#include "config/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/case_name.h"

namespace vask {
namespace {

// One value, built by `make`, and what the three getters must give.
struct GetterCase {
  std::string name;
  // A function rather than a plain value, so that a row can go through a setter or write the
  // fields directly to reach states no setter produces.
  std::function<void(TValue&)> make;
  int32_t as_integer;
  std::string as_string;
  bool as_boolean;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name on failure
  // instead of the raw bytes of the struct.
  friend void PrintTo(const GetterCase& row, std::ostream* os) { *os << row.name; }
};

class ValueGetterTest : public testing::TestWithParam<GetterCase> {};

TEST_P(ValueGetterTest, ConvertsBetweenKinds) {
  const GetterCase& row = GetParam();
  TValue value("KEY");
  row.make(value);
  EXPECT_EQ(value.GetAsInteger(), row.as_integer);
  EXPECT_EQ(value.GetAsString(), row.as_string);
  EXPECT_EQ(value.GetAsBoolean(), row.as_boolean);
}

void Text(TValue& v, const char* text) { v.SetAsString(text); }

// Text reads as a number only when all of it parses: an optional minus, then decimal digits, or
// "$" and hex digits. Otherwise the integer is 0, as for "12a". Hex may fill all 32 bits, so
// "$FFFFFFFF" is -1, while decimal 2147483648 gives 0 rather than wrapping to the minimum. The
// boolean of text depends on it being non-empty, not on its meaning, so "false" is true.
INSTANTIATE_TEST_SUITE_P(
    ValueTest, ValueGetterTest,
    testing::Values(
        GetterCase{"Fresh", [](TValue&) {}, 0, "", false},
        GetterCase{"DecimalText", [](TValue& v) { Text(v, "1234"); }, 1234, "1234", true},
        GetterCase{"NegativeText", [](TValue& v) { Text(v, "-45"); }, -45, "-45", true},
        GetterCase{"HexText", [](TValue& v) { Text(v, "$1F"); }, 31, "$1F", true},
        GetterCase{"HexTextAllBits", [](TValue& v) { Text(v, "$FFFFFFFF"); }, -1, "$FFFFFFFF",
                   true},
        GetterCase{"NegativeHexText", [](TValue& v) { Text(v, "-$10"); }, -16, "-$10", true},
        GetterCase{"HexTextBeyond32Bits", [](TValue& v) { Text(v, "$100000000"); }, 0, "$100000000",
                   true},
        GetterCase{"LargestText", [](TValue& v) { Text(v, "2147483647"); }, 2147483647,
                   "2147483647", true},
        GetterCase{"SmallestText", [](TValue& v) { Text(v, "-2147483648"); },
                   std::numeric_limits<int32_t>::min(), "-2147483648", true},
        GetterCase{"TextAboveRange", [](TValue& v) { Text(v, "2147483648"); }, 0, "2147483648",
                   true},
        GetterCase{"TextFarAboveRange", [](TValue& v) { Text(v, "99999999999999999999999"); }, 0,
                   "99999999999999999999999", true},
        GetterCase{"WordText", [](TValue& v) { Text(v, "abc"); }, 0, "abc", true},
        GetterCase{"TrailingGarbage", [](TValue& v) { Text(v, "12a"); }, 0, "12a", true},
        GetterCase{"MinusAlone", [](TValue& v) { Text(v, "-"); }, 0, "-", true},
        GetterCase{"DollarAlone", [](TValue& v) { Text(v, "$"); }, 0, "$", true},
        GetterCase{"QuotedFalseIsTrue", [](TValue& v) { Text(v, "false"); }, 0, "false", true},
        GetterCase{"Integer", [](TValue& v) { v.SetAsInteger(-7); }, -7, "-7", true},
        GetterCase{"IntegerZero", [](TValue& v) { v.SetAsInteger(0); }, 0, "0", false},
        // A wider number than a setter can store: the integer getter keeps
        // the low 32 bits, the text shows all of it.
        GetterCase{"Integer64",
                   [](TValue& v) {
                     v.fType = vtInteger;
                     // 4294967296 + 5 = 4294967301; the low 32 bits are 5.
                     v.fInteger = (int64_t{1} << 32) + 5;
                   },
                   5, "4294967301", true},
        GetterCase{"BooleanTrue", [](TValue& v) { v.SetAsBoolean(true); }, 1, "1", true},
        GetterCase{"BooleanFalse", [](TValue& v) { v.SetAsBoolean(false); }, 0, "0", false},
        GetterCase{"Object",
                   [](TValue& v) {
                     // Static, because the value keeps the pointer after this lambda has returned.
                     static int target = 0;
                     v.fType = vtObject;
                     v.fObject = &target;
                     // Text left in the field shows that the getters choose by fType: an object
                     // reads as "" even though fString is filled.
                     v.fString = "ignored";
                   },
                   0, "", false}),
    test::CaseName());

TEST(ValueTest, SettersReplaceTheEarlierKind) {
  TValue value("K");
  value.SetAsString("text");
  value.SetAsInteger(-1);
  EXPECT_EQ(value.fType, vtInteger);
  // The field is 64 bits wide; zero extension would have stored 4294967295 instead.
  EXPECT_EQ(value.fInteger, -1);  // sign-extended
  EXPECT_TRUE(value.fString.empty());

  value.SetAsString("again");
  value.SetAsBoolean(false);
  EXPECT_EQ(value.fType, vtBoolean);
  EXPECT_TRUE(value.fString.empty());
  // The text comes from the boolean, not from the earlier "again".
  EXPECT_EQ(value.GetAsString(), "0");

  // Empty text still switches the kind back to vtString, and it reads as false. The key survives
  // every setter call.
  value.SetAsString("");
  EXPECT_EQ(value.fType, vtString);
  EXPECT_FALSE(value.GetAsBoolean());
  EXPECT_EQ(value.fKey, "K");
}

TEST(ValueTest, ListKeepsTheFirstValueOfARepeatedKey) {
  TValueList list;
  PTValue first = list.Add("KEY");
  // Fatal on null, because the lines below dereference the pointer.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->fKey, "KEY");
  EXPECT_EQ(first->fType, vtString);
  first->SetAsInteger(1);

  // A repeated key yields null, not the existing value, so a caller may chain a setter onto Add
  // only when the key is known to be new.
  EXPECT_EQ(list.Add("KEY"), nullptr);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetAsInteger("key"), 1);
  // Comparing pointers shows that the refused Add left the original value in place, not an equal
  // copy.
  EXPECT_EQ(list.GetValue("Key"), first);
}

TEST(ValueTest, ListLooksUpInUpperCaseButStoresKeysAsGiven) {
  TValueList list;
  list.Add("ROOTURL")->SetAsString("http://a/");
  list.Add("lower")->SetAsString("hidden");

  EXPECT_EQ(list.GetAsString("RootURL"), "http://a/");
  EXPECT_EQ(list.GetAsString("rooturl"), "http://a/");
  // Only upper-case keys are reachable: the lookup folds the request, not
  // the stored key.
  EXPECT_EQ(list.GetValue("lower"), nullptr);
  // Stored keys are compared as given, so "LOWER" is no duplicate of "lower" and becomes the third
  // entry.
  EXPECT_NE(list.Add("LOWER"), nullptr);
  EXPECT_EQ(list.Count(), 3);
}

TEST(ValueTest, MissingKeyReadsAsNothing) {
  TValueList list;
  list.Add("PRESENT")->SetAsInteger(3);
  // Only GetValue tells a missing key from a stored 0 or empty text; the typed getters give the
  // same results as for a fresh value.
  EXPECT_EQ(list.GetValue("absent"), nullptr);
  EXPECT_EQ(list.GetAsInteger("absent"), 0);
  EXPECT_EQ(list.GetAsString("absent"), "");
  EXPECT_FALSE(list.GetAsBoolean("absent"));
}

TEST(ValueTest, IterationVisitsEveryValueOnce) {
  TValueList list;
  const std::set<std::string> keys = {"A", "B", "C", "D"};
  // Each text is its key doubled, "A" holding "AA", so a visited value can be checked by itself
  // whatever the iteration order.
  for (const std::string& key : keys) list.Add(key)->SetAsString(key + key);

  // A multiset keeps duplicates, so a value visited twice makes the comparison fail; a set would
  // hide it.
  std::multiset<std::string> seen;
  for (TValue& value : list) {
    EXPECT_EQ(value.GetAsString(), value.fKey + value.fKey);
    seen.insert(value.fKey);
  }
  EXPECT_EQ(seen, std::multiset<std::string>(keys.begin(), keys.end()));

  // Iterating through a const reference exercises the read-only iteration as well.
  const TValueList& readonly = list;
  int count = 0;
  for (const TValue& value : readonly) count += value.fKey.empty() ? 0 : 1;
  EXPECT_EQ(count, list.Count());
}

TEST(ValueTest, SectionListFindsTheLastSectionOfAName) {
  TSectionList list;
  EXPECT_EQ(list.Indexof("MAIN"), -1);  // empty list
  list.Add(std::make_unique<TSection>("MAIN"));
  list.Add(std::make_unique<TSection>(""));
  list.Add(std::make_unique<TSection>("MAIN"));
  list.Add(std::make_unique<TSection>(""));

  EXPECT_EQ(list.Count(), 4);
  // "MAIN" stands at 0 and 2, and the later one wins.
  EXPECT_EQ(list.Indexof("MAIN"), 2);
  EXPECT_EQ(list.Indexof("Main"), -1);  // letter case counts here
  EXPECT_EQ(list.Indexof(""), -1);      // unnamed sections are never found
  // An unnamed section can still be reached by its position.
  EXPECT_EQ(list.GetValue(3)->Name(), "");
  // One step outside either end, with valid positions 0 to 3, gives null.
  EXPECT_EQ(list.GetValue(-1), nullptr);
  EXPECT_EQ(list.GetValue(4), nullptr);
}

TEST(ValueTest, TypeWordsMatchInAnyLetterCase) {
  const std::vector<std::pair<std::string, TModuleType>> words = {
      {"config", mtConfig},
      {"Language", mtLanguage},
      {"LANGMAP", mtLangMap},
      {"button", mtuiButton},
      {"ProgressBar", mtuiProgressBar},
      {"label", mtuiLabel},
      {"noticebox", mtuiNoticeBox},
      {"Image", mtuiImage},
  };
  for (const auto& [word, expected] : words) {
    SCOPED_TRACE(word);
    TModuleType type = mtConfig;
    ASSERT_TRUE(ModuleTypeFromWord(word, type));
    EXPECT_EQ(type, expected);
    // The way back gives the upper-case spelling, whatever case was read.
    EXPECT_EQ(ModuleTypeWord(type), AsciiUpperCase(word));
  }
  TModuleType type = mtuiImage;
  EXPECT_FALSE(ModuleTypeFromWord("WINDOW", type));
  EXPECT_FALSE(ModuleTypeFromWord("", type));
  // A known word with a letter added must not match by its prefix.
  EXPECT_FALSE(ModuleTypeFromWord("CONFIGS", type));
}

}  // namespace
}  // namespace vask
