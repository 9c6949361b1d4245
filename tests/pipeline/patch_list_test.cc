/*
 * Feeds patch list texts to TPatchList from memory and checks which items come out and in which
 * order they are handed on. Parsing is checked through Items(), with the stored number fixed at
 * zero. Iteration is checked by calling GetNext until it returns false, against a stored number
 * that the list asks for through the callback given to its constructor.
 */
#include "pipeline/patch_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vask {
namespace {

struct LineCase {
  const char* name;
  std::string text;
  std::vector<TPatchItem> expected;
};

std::vector<TPatchItem> Parse(const std::string& text) {
  TPatchList list([] { return 0u; });
  MemoryStream data(text);
  EXPECT_TRUE(list.Load(data));
  return list.Items();
}

TEST(PatchListTest, LineRules) {
  // A line counts if it starts with a number above zero, then a space, then a name that is not
  // blank. In "6\ta b.gpf" the first space comes after "6\ta", which is no number, so the line is
  // dropped. The UTF-16 texts pass their length because they contain zero bytes, where a C string
  // would end.
  const std::vector<LineCase> cases = {
      {"NameWithBlanks", "12 my patch.gpf", {{12, "my patch.gpf"}}},
      {"ZeroAndNegativeSkipped", "0 base.gpf\n-4 x.gpf\n3 y.gpf", {{3, "y.gpf"}}},
      {"HugeIdClamped", "99999999999 big.gpf", {{4294967295u, "big.gpf"}}},
      {"IdOnlyAndIdBlankSkipped", "7\n7 \n8 z.gpf", {{8, "z.gpf"}}},
      {"TwoBlanksTrimmed", "8  name.gpf \t", {{8, "name.gpf"}}},
      {"LeadingBlankSkipped", " 5 a.gpf", {}},
      {"TabInsteadOfBlankSkipped", "5\ta.gpf\n6\ta b.gpf", {}},
      {"CommentSkipped", "// 5 a.gpf\n5 sub/a.gpf", {{5, "sub/a.gpf"}}},
      {"CrLfCrAndLfEndings", "1 a\r\n2 b\r3 c\n4 d", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
      {"BlankLinesAndBreaksAtTheEnds", "\r\n\n1 a\r\n\r\n\r", {{1, "a"}}},
      {"OrderKeptAndRepeats", "5 e\n2 b\n5 f", {{5, "e"}, {2, "b"}, {5, "f"}}},
      {"Empty", "", {}},
      {"Utf8Bom",
       "\xEF\xBB\xBF"
       "1 a.gpf\n",
       {{1, "a.gpf"}}},
      {"Utf16LeBom",
       std::string("\xFF\xFE"
                   "1\0 \0a\0\n\0",
                   10),
       {{1, "a"}}},
      {"Utf16BeBom",
       std::string("\xFE\xFF\0"
                   "1\0 \0a",
                   8),
       {{1, "a"}}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TPatchItem> got = Parse(c.text);
    // Stops here on a mismatch, since the loop below indexes both vectors by the same position.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ID, c.expected[i].ID);
      EXPECT_EQ(got[i].FileName, c.expected[i].FileName);
    }
  }
}

struct NextCase {
  const char* name;
  uint32_t stored;
  std::string text;
  std::vector<std::string> names;
  std::vector<uint32_t> ids;
};

TEST(PatchListTest, GetNextStartsAtFirstNewerThenFollowsFileOrder) {
  // Only the first item is searched for by number; the rest follow by position. With 3 stored, "5
  // e" is the first above 3, and "3 c" still comes after it although 3 is not newer.
  const std::vector<NextCase> cases = {
      {"Ascending", 3, "1 a\n2 b\n3 c\n4 d\n5 e", {"d", "e"}, {4, 5}},
      {"OutOfOrder", 2, "1 a\n2 b\n5 e\n3 c", {"e", "c"}, {5, 3}},
      {"RunAfterOutOfOrder", 3, "1 a\n2 b\n5 e\n3 c", {"e", "c"}, {5, 3}},
      {"NothingNewer", 4294967295u, "1 a\n4294967295 z", {}, {}},
      {"EmptyList", 0, "", {}, {}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPatchList list([&c] { return c.stored; });
    MemoryStream data(c.text);
    ASSERT_TRUE(list.Load(data));
    // A value that is not empty, so the check after the loop shows that a failed GetNext clears
    // the name.
    std::string name = "stale";
    for (size_t i = 0; i < c.names.size(); ++i) {
      ASSERT_TRUE(list.GetNext(name));
      EXPECT_EQ(name, c.names[i]);
      EXPECT_EQ(list.LastID(), c.ids[i]);
    }
    EXPECT_FALSE(list.GetNext(name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(list.GetNext(name));
  }
}

TEST(PatchListTest, FirstSearchIsRepeatedUntilSomethingIsNewer) {
  uint32_t stored = 9;
  TPatchList list([&stored] { return stored; });
  MemoryStream data("5 a\n6 b");
  ASSERT_TRUE(list.Load(data));
  std::string name;
  EXPECT_FALSE(list.GetNext(name));
  // The callback reads this variable by reference, so the next search sees 5 and finds "6 b".
  stored = 5;
  ASSERT_TRUE(list.GetNext(name));
  EXPECT_EQ(name, "b");
}

}  // namespace
}  // namespace vask
