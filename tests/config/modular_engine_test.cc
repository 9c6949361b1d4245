/*
 * Feeds short configuration texts to TModularEngine from memory and checks what the parser
 * accepts, which row it reports for a fault and what can be read afterwards. Parse() turns a
 * string into a Parsed result; the table-driven suites use it for whole texts, for single value
 * tokens and for line counting, while the plain tests look into sections, typed values and
 * lookups. Sections and value lists are reached through the engine, so a test that reads them
 * keeps its Parsed object alive meanwhile.
 */
#include "config/modular_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/case_name.h"

namespace vask {
namespace {

// The engine sits behind a unique_ptr, so moving a Parsed moves just the pointer and the engine
// itself stays at one address.
struct Parsed {
  bool ok = false;
  std::unique_ptr<TModularEngine> engine = std::make_unique<TModularEngine>();
};

// The stream ends with this call, so results are read from the engine after its input is gone. A
// failed load still hands the engine back, because callers ask it for Row() and for the sections
// kept.
Parsed Parse(const std::string& text) {
  Parsed parsed;
  MemoryStream stream(text);
  stream.Seek(0, SeekOrigin::kEnd);  // the parser must rewind by itself
  parsed.ok = parsed.engine->LoadFromStream(stream);
  return parsed;
}

// --- Whether a text parses, where it stops, and how much of it is kept. ---

struct OutcomeCase {
  std::string name;
  std::string text;
  // True also covers texts that the parser stops reading early without calling it an error; the
  // section count tells those apart from texts read to the end.
  bool ok;
  // Counted from zero, so a fault on the first line is row 0.
  int32_t row;  // checked for failures only: where the error is reported
  // Sections kept, also after a failure. The one in which the fault lies is not counted:
  // RepeatedKeyAnyLetterCase fails inside its second section and expects 1.
  int sections;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class ModularEngineOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ModularEngineOutcomeTest, ParsesOrStopsWhereExpected) {
  const OutcomeCase& row = GetParam();
  Parsed parsed = Parse(row.text);
  EXPECT_EQ(parsed.ok, row.ok);
  if (!row.ok) {
    EXPECT_EQ(parsed.engine->Row(), row.row);
  }
  EXPECT_EQ(parsed.engine->Count(), row.sections);
}

// An open string, a zero byte or a character such as # or ! acts as the end of the text, and the
// outcome depends on what was unfinished. After "A=1 # note" nothing is, so the parse succeeds
// with one section and [Config:X] is not reached; "A ! = 1" still lacks its assignment and fails.
// ZeroByteEndsText gives its length because a plain literal would stop at the zero: 18 bytes
// before it, the zero, and 11 after make 30.
INSTANTIATE_TEST_SUITE_P(
    ModularEngineTest, ModularEngineOutcomeTest,
    testing::Values(
        OutcomeCase{"EmptyText", "", true, 0, 0},
        OutcomeCase{"TextBeforeFirstHeaderIsIgnored",
                    "stray words 12 = 'x' ] ; ( )\n// note\n{ more }\n[Config:Main]\nA=1\n", true,
                    0, 1},
        OutcomeCase{"Utf8ByteOrderMarkEndsTextAtOnce", "\xEF\xBB\xBF[Config:Main]\nA=1\n", true, 0,
                    0},
        OutcomeCase{"HeaderMaySpanLines", "[\nConfig\n:\nMain\n]\nA=1", true, 0, 1},
        OutcomeCase{"TwoUnnamedSections", "[Button]\n[Button]\n", true, 0, 2},
        OutcomeCase{"OpenStringEndsTextWithoutError",
                    "[Config:Main]\nA='abc\nB=1\n[Config:Other]\n", true, 0, 1},
        OutcomeCase{"IllegalCharacterInBodyEndsText", "[Config:Main]\nA=1 # note\n[Config:X]\n",
                    true, 0, 1},
        OutcomeCase{"HighByteInBodyEndsText", "[Config:Main]\nA=1\n\xC3\xA9\n[Config:X]\n", true, 0,
                    1},
        OutcomeCase{"ZeroByteEndsText", std::string("[Config:Main]\nA=1\n\0[Config:X]\n", 30), true,
                    0, 1},
        OutcomeCase{"UnclosedBraceCommentEndsText", "[Config:Main]\nA=1 { B=2\n[Config:X]\n", true,
                    0, 1},
        OutcomeCase{"TwoPointsEndANumber", "[Config:Main]\nA=1..2\n[Config:X]\n", true, 0, 1},
        OutcomeCase{"UnknownTypeWord", "[Window:Main]\n", false, 0, 0},
        OutcomeCase{"NameIsAKeyword", "[Button:End]\n", false, 0, 0},
        OutcomeCase{"NameIsANumber", "[Button:1]\n", false, 0, 0},
        OutcomeCase{"HeaderNotClosed", "[Config:Main\nA=1\n", false, 1, 0},
        OutcomeCase{"HeaderCutByIllegalCharacter", "[Config:Main!]\nA=1\n", false, 0, 0},
        OutcomeCase{"HeaderCutByOpenString", "[Config:'Main]\n", false, 0, 0},
        OutcomeCase{"SameNameDifferentTypes", "[Config:Main]\nA=1\n[Button:Main]\n", false, 2, 1},
        OutcomeCase{"SameNameOtherLetterCase", "[Button:start]\n[Label:START]\n", false, 1, 1},
        OutcomeCase{"KeyWithoutAssignment", "[Config:Main]\nA 1\n", false, 1, 0},
        OutcomeCase{"KeyAtEndOfText", "[Config:Main]\nA", false, 1, 0},
        OutcomeCase{"KeyCutByIllegalCharacter", "[Config:Main]\nA ! = 1\n", false, 1, 0},
        OutcomeCase{"DoubleEqualsAfterKey", "[Config:Main]\nA==1\n", false, 1, 0},
        OutcomeCase{"UnquotedWordAsValue", "[Config:Main]\nStyle=none\n", false, 1, 0},
        OutcomeCase{"MinusSignAndDigits", "[Config:Main]\nX=-5\n", false, 1, 0},
        OutcomeCase{"ValueOnTheNextLine", "[Config:Main]\nX=\n5\n", false, 2, 0},
        OutcomeCase{"StrayTokenInBody", "[Config:Main]\nA=1\n;\n", false, 2, 0},
        OutcomeCase{"NumberAsKey", "[Config:Main]\n12=1\n", false, 1, 0},
        OutcomeCase{"RepeatedKeyAnyLetterCase",
                    "[Config:First]\nX=1\n[Config:Main]\nKey=1\n\nKEY=2\n", false, 5, 1},
        OutcomeCase{"DecimalAboveInt32", "[Config:Main]\n\nX=2147483648\n", false, 2, 0},
        OutcomeCase{"DollarWithoutDigits", "[Config:Main]\nX=$\n", false, 1, 0},
        OutcomeCase{"HexBeyond64Bits", "[Config:Main]\nX=$10000000000000000\n", false, 1, 0},
        // The error is reported on the token that breaks the grammar, which
        // may be lines after the incomplete construct.
        OutcomeCase{"FaultFoundOnALaterLine", "[Config:Main]\nA\n\n\nB=1\n", false, 4, 0}),
    test::CaseName());

// Each keyword stands on the third line where a key is required, hence row 2. The mixed spellings
// matter because keywords are recognised in any letter case.
TEST(ModularEngineTest, KeywordsAreNotKeys) {
  for (const char* keyword :
       {"true", "False", "AND", "end", "Function", "shl", "SHR", "then", "xOr"}) {
    SCOPED_TRACE(keyword);
    Parsed parsed = Parse(std::string("[Config:Main]\nA=1\n") + keyword + "=1\n");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.engine->Row(), 2);
  }
  // Words that merely contain a keyword are plain identifiers.
  EXPECT_TRUE(Parse("[Config:Main]\nTrueColor=1 Endless=2 _end=3\n").ok);
}

// --- Tokens at the edges of their kinds, read through one value. ---

struct TokenCase {
  std::string name;
  std::string value;  // what follows "X=", up to the end of the text
  bool ok;
  // Empty both for an empty string and for a real number such as 1e+5, which has no text form
  // here. Doubled quotes stay doubled, so '''' reads back as ''.
  std::string as_string;  // X's value, checked when the text parses
  friend void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }
};

class ModularEngineTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(ModularEngineTokenTest, EndsTheTokenWhereExpected) {
  const TokenCase& row = GetParam();
  Parsed parsed = Parse("[Config:Main]\nX=" + row.value);
  ASSERT_EQ(parsed.ok, row.ok);
  if (!row.ok) {
    EXPECT_EQ(parsed.engine->Row(), 1);
    return;
  }
  ASSERT_EQ(parsed.engine->Count(), 1);
  const TValueList& values = parsed.engine->GetItem(0)->Values;
  // Presence is checked apart from the text, since several rows expect an empty string and that
  // alone would not show that X was stored.
  ASSERT_NE(values.GetValue("X"), nullptr);
  EXPECT_EQ(values.GetAsString("X"), row.as_string);
}

// A string without its closing quote still parses and leaves X with an empty value, whereas an
// exponent without digits fails. In $1FG the number ends after 1F, and the G left over is a key
// with no assignment. StringCutByAZeroByte passes the length 5 so that the bytes after the zero
// stay in the input.
INSTANTIATE_TEST_SUITE_P(
    ModularEngineTest, ModularEngineTokenTest,
    testing::Values(TokenCase{"EmptyString", "''", true, ""},
                    TokenCase{"StringOfOneDoubledQuote", "''''", true, "''"},
                    TokenCase{"DoubledQuoteBeforeTheClosingOne", "'a'''", true, "a''"},
                    TokenCase{"StringCutByTheEndOfText", "'abc", true, ""},
                    TokenCase{"StringCutByAZeroByte", std::string("'a\0b'", 5), true, ""},
                    TokenCase{"LowerCaseHexDigits", "$ff", true, "255"},
                    TokenCase{"HexDigitsEndAtOtherLetters", "$1FG", false, ""},
                    TokenCase{"ExponentWithPlus", "1e+5", true, ""},
                    TokenCase{"ExponentWithMinus", "2E-10", true, ""},
                    TokenCase{"ExponentWithoutDigits", "2e", false, ""},
                    TokenCase{"ExponentSignWithoutDigits", "2e+", false, ""},
                    TokenCase{"LineCommentRightAfterTheValue", "7// note", true, "7"},
                    TokenCase{"BraceCommentRightAfterTheValue", "7{note}", true, "7"},
                    TokenCase{"SlashAlone", "/", false, ""}),
    test::CaseName());

// --- Line counting: Row() + 1 must name the line of the fault. ---

struct RowCase {
  std::string name;
  std::string text;  // fails on its last line
  int32_t row;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

class ModularEngineRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(ModularEngineRowTest, CountsLineBreaksBeforeTheFault) {
  Parsed parsed = Parse(GetParam().text);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.engine->Row(), GetParam().row);
}

// CR LF counts as one break, but LF CR as two, and a CR before the pair adds its own, so CR CR LF
// gives 2. Breaks inside brace comments count as well: BraceCommentOverLines has three inside and
// one after, which puts [Bad] on row 4. A comment that closes between CR and LF splits the pair
// into two breaks.
INSTANTIATE_TEST_SUITE_P(
    ModularEngineTest, ModularEngineRowTest,
    testing::Values(RowCase{"LineFeeds", "\n\n\n[Bad]", 3},
                    RowCase{"CarriageReturnLineFeedPairs", "\r\n\r\n[Bad]", 2},
                    RowCase{"LineFeedThenCarriageReturnIsTwo", "\n\r[Bad]", 2},
                    RowCase{"CarriageReturnBeforePair", "\r\r\n[Bad]", 2},
                    RowCase{"CarriageReturnsAlone", "\r\r\r[Bad]", 3},
                    RowCase{"BlanksBetweenBreaks", "\r\n \t\r\n\t[Bad]", 2},
                    RowCase{"LineComments", "// one\n// two\r\n[Bad]", 2},
                    RowCase{"BraceCommentOverLines", "{ a\r\n b\n c\r }\n[Bad]", 4},
                    RowCase{"BraceEndsBetweenCarriageReturnAndLineFeed", "{\r}\n[Bad]", 2},
                    RowCase{"BraceCommentInsideHeader", "[Config{\n\n}:Main]\nA=1\nB=-", 4},
                    RowCase{"InsideSectionBody",
                            "[Config:A]\r\nX=1\r\n\r\nY='a' Z=true\r\n//c\r\nW=none", 5},
                    RowCase{"EmptyValuesAtLineEnds", "[Config:A]\nX=\nY=\r\n\nZ=;", 4}),
    test::CaseName());

// --- What the values read back as. ---

const char kTypedConfig[] =
    "// a full section\n"
    "[Config:Main]\n"
    "RootURL='http://example.com/patch/'\n"
    "Count=42 Hex=$1F Big=$80000000 Huge=$100000000\n"
    "AllOnes=$FFFFFFFFFFFFFFFF LeadingZeros=$000000000000000000000001\n"
    "Flag=true Off=FALSE Quoted='false' Quote='it''s' Neg='-12'\n"
    "Real=1.5 Exp=2e10 Point=7. Empty=\n"
    "Ansi='\xB0\xA1 {not a comment} // nor this'\n"
    "Largest=2147483647 Padded=000000000000002147483647\n";

struct ValueCase {
  std::string key;  // as a reader might spell it
  int32_t as_integer;
  std::string as_string;
  bool as_boolean;
};

// $80000000 fits in 32 bits, so its bit pattern reads as -2147483648 and is not clamped. Leading
// zeros do not count towards overflow, in hex or decimal. Reals are accepted but read back as 0,
// empty and false. A string with text in it is true as a boolean, even 'false', and '-12' needs
// its quotes because a bare minus does not parse.
TEST(ModularEngineTest, ReadsTypedValues) {
  Parsed parsed = Parse(kTypedConfig);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.engine->Count(), 1);
  const TValueList& values = parsed.engine->GetItem(0)->Values;

  const std::vector<ValueCase> cases = {
      {"rooturl", 0, "http://example.com/patch/", true},
      {"Count", 42, "42", true},
      {"hex", 31, "31", true},
      {"Big", INT32_MIN, "-2147483648", true},
      {"Huge", -1, "-1", true},    // clamped to FFFFFFFF
      {"AllOnes", 0, "0", false},  // a negative 64-bit value clamps to 0
      {"LeadingZeros", 1, "1", true},
      {"flag", 1, "1", true},
      {"Off", 0, "0", false},
      {"Quoted", 0, "false", true},
      {"Quote", 0, "it''s", true},
      {"Neg", -12, "-12", true},
      {"Real", 0, "", false},
      {"Exp", 0, "", false},
      {"Point", 0, "", false},
      {"Empty", 0, "", false},
      {"Ansi", 0, "\xB0\xA1 {not a comment} // nor this", true},
      {"Largest", 2147483647, "2147483647", true},
      {"Padded", 2147483647, "2147483647", true},
  };
  // Comparing sizes ties the table to the text: a key added to kTypedConfig without a row here
  // makes this fail.
  EXPECT_EQ(values.Count(), static_cast<int>(cases.size()));
  for (const ValueCase& expected : cases) {
    SCOPED_TRACE(expected.key);
    ASSERT_NE(values.GetValue(expected.key), nullptr);
    EXPECT_EQ(values.GetAsInteger(expected.key), expected.as_integer);
    EXPECT_EQ(values.GetAsString(expected.key), expected.as_string);
    EXPECT_EQ(values.GetAsBoolean(expected.key), expected.as_boolean);
  }
  // The text spells this key Quote, so the stored form has been turned to upper case.
  EXPECT_EQ(values.GetValue("QUOTE")->fKey, "QUOTE");
}

// The open quote ends the text after B= has been read. B therefore exists with an empty value, A
// keeps its 1, and C is absent because it lies beyond the quote.
TEST(ModularEngineTest, KeyCutOffAfterAssignmentKeepsEmptyValue) {
  Parsed parsed = Parse("[Config:Main]\nA=1 B='open\nC=2\n");
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.engine->Count(), 1);
  const TValueList& values = parsed.engine->GetItem(0)->Values;
  EXPECT_EQ(values.Count(), 2);
  EXPECT_EQ(values.GetAsInteger("A"), 1);
  ASSERT_NE(values.GetValue("B"), nullptr);
  EXPECT_EQ(values.GetAsString("B"), "");
  EXPECT_EQ(values.GetValue("C"), nullptr);
}

// Names and types come back in upper case, so [button:Start] gives BUTTON and START, while string
// values such as 'German.ini' keep their case. A section without a name has an empty one.
TEST(ModularEngineTest, SectionsKeepTypeNameAndFileOrder) {
  Parsed parsed = Parse(
      "[button:Start]\nX=1\n"
      "[Config:main]\nRootURL='u'\n"
      "[Image]\n"
      "[BUTTON:Exit]\n"
      "[LangMap:Map]\nlid1031='German.ini'\n");
  ASSERT_TRUE(parsed.ok);
  TModularEngine& engine = *parsed.engine;
  ASSERT_EQ(engine.Count(), 5);

  const TSection* start = engine.GetItem(0);
  EXPECT_EQ(start->Name(), "START");
  EXPECT_EQ(start->SectionType, "BUTTON");
  EXPECT_EQ(start->ModuleType, mtuiButton);
  EXPECT_EQ(engine.GetItem(1)->Name(), "MAIN");
  EXPECT_EQ(engine.GetItem(1)->ModuleType, mtConfig);
  EXPECT_EQ(engine.GetItem(1)->Values.GetAsString("RootUrl"), "u");
  EXPECT_EQ(engine.GetItem(2)->Name(), "");
  EXPECT_EQ(engine.GetItem(2)->ModuleType, mtuiImage);
  EXPECT_EQ(engine.GetItem(4)->Values.GetAsString("LID1031"), "German.ini");
  EXPECT_EQ(engine.Items(4), engine.GetItem(4));
  EXPECT_EQ(engine.GetItem(5), nullptr);
  EXPECT_EQ(engine.GetItem(-1), nullptr);

  // The result keeps file order, here the sections at index 0 and 3, and a type without sections
  // gives an empty list, not an error.
  const std::vector<TSection*> buttons = engine.GetByType(mtuiButton);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->Name(), "START");
  EXPECT_EQ(buttons[1]->Name(), "EXIT");
  EXPECT_TRUE(engine.GetByType(mtuiLabel).empty());
}

}  // namespace
}  // namespace vask
