// The tagged file: exact bytes of known trees, round trips through real
// files, damaged content and damaged frames refused with an empty tree,
// trees that could not be read back refused on save, and path lookup.
#include "state/tagged_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/frame.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

// Checks TNBTClass from both sides: content laid out by hand is framed, loaded and compared as
// text, and trees built with NewTag are saved, unframed and compared as bytes. Describe turns a
// tree into text and checks parent links and names on the way. The tables of damaged input expect
// exact error texts with offsets into the uncompressed content. Failing loads differ in what they
// leave behind: damaged files empty the tree, a missing file keeps it. Refused saves must leave
// the file on disk as it was.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char piece[4];
  for (const char c : bytes) {
    // Without the cast a signed char such as FE would be widened to FFFFFFFE and no longer fit two
    // digits. The buffer holds two digits and the closing zero.
    std::snprintf(piece, sizeof piece, "%02X", static_cast<unsigned char>(c));
    out += piece;
  }
  return out;
}

// A standard gzip member, made by zlib itself: raw deflate inside.
std::string Gzip(const std::string& content) { return test::Deflate(content, 16 + 15); }

// A canonical text of a tag and everything below it, to compare trees.
std::string Describe(const TTag& tag) {
  // The head is the type number and the quoted name, so an Int patch_id of 42 becomes
  // 3'patch_id'=42.
  const std::string head = std::to_string(tag.TagType()) + "'" + tag.Name + "'";
  switch (tag.TagType()) {
    case TAG_Byte: return head + "=" + std::to_string(static_cast<const TTagByte&>(tag).Value);
    case TAG_Short: return head + "=" + std::to_string(static_cast<const TTagShort&>(tag).Value);
    case TAG_Int: return head + "=" + std::to_string(static_cast<const TTagInt&>(tag).Value);
    case TAG_Long: return head + "=" + std::to_string(static_cast<const TTagLong&>(tag).Value);
    // Floats are shown by their bits, since decimal text would round them and lose the bits of a
    // NaN. 1.5 is 3FC00000 and prints as 1069547520.
    case TAG_Float:
      return head + "=" +
             std::to_string(std::bit_cast<uint32_t>(static_cast<const TTagFloat&>(tag).Value));
    // Shown by its bits for the same reason, here 64 of them.
    case TAG_Double:
      return head + "=" +
             std::to_string(std::bit_cast<uint64_t>(static_cast<const TTagDouble&>(tag).Value));
    case TAG_ByteArray: return head + "=" + Hex(static_cast<const TTagByteArray&>(tag).Data.data());
    case TAG_String: return head + "=\"" + static_cast<const TTagString&>(tag).Value + "\"";
    case TAG_List: {
      const auto& list = static_cast<const TTagList&>(tag);
      // The element type is part of the text, because an empty list has one too and must keep it
      // through a save.
      std::string out = head + "<" + std::to_string(list.TagID) + ">[";
      for (const auto& item : list.List) {
        // Walking the tree also checks its links: a child points back to the container that holds
        // it.
        EXPECT_EQ(item->Parent, &tag);
        out += Describe(*item) + ",";
      }
      return out + "]";
    }
    case TAG_Compound: {
      std::string out = head + "{";
      for (const auto& [name, child] : static_cast<const TTagCompound&>(tag).List) {
        EXPECT_EQ(child->Parent, &tag);
        // The key in the compound and the name in the child are two copies of one fact and must
        // agree.
        EXPECT_EQ(child->Name, name);
        out += Describe(*child) + ",";
      }
      return out + "}";
    }
    // An end tag only closes a compound in the file and has no value to show, so it falls through
    // to the question mark.
    case TAG_End: break;
  }
  return head + "?";
}

// The example state: compound Sys holding Int patch_id = 42.
const std::string kExampleContent = Bytes({0x0A, 0x00, 0x03}) + "Sys" + Bytes({0x03, 0x00, 0x08}) +
                                    "patch_id" + Bytes({0x00, 0x00, 0x00, 0x2A, 0x00, 0x00});

class TaggedFileTest : public testing::Test {
 protected:
  // Writes `content` framed as a tagged file and returns its path.
  std::string WriteContent(const std::string& name, const std::string& content) {
    MemoryStream source(content);
    MemoryStream frame;
    // The helper returns a value, which rules out ASSERT; a framing failure is recorded and the
    // path is still returned.
    EXPECT_TRUE(WriteFramedStream(source, frame).ok());
    dir_.Write(name, frame.data());
    return dir_ / name;
  }

  // The uncompressed content of a saved file.
  std::string ContentOf(const std::string& name) {
    MemoryStream frame(dir_.Read(name));
    MemoryStream content;
    // Undoes the frame, so tests compare tag bytes and do not depend on how they were compressed.
    const FrameStatus status = ReadFramedStream(frame, content);
    EXPECT_TRUE(status.ok()) << status.message;
    return content.data();
  }

  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    auto entries = ListDirectory(dir_.path());
    EXPECT_TRUE(entries.ok());
    if (entries.ok()) {
      for (const DirEntry& entry : *entries) names.push_back(entry.name);
    }
    // Sorted because directory order is not fixed.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

TEST_F(TaggedFileTest, ExampleStateLoadsAndSavesToTheSameBytes) {
  const std::string path = WriteContent("state.dat", kExampleContent);
  TNBTClass nbt;
  EXPECT_FALSE(nbt.Loaded());
  ASSERT_TRUE(nbt.Load(path)) << nbt.LastError();
  EXPECT_TRUE(nbt.Loaded());
  EXPECT_EQ(nbt.FileName(), path);
  // Type 10 and the name _ROOT_ belong to the tree in memory; the content itself begins directly
  // with the header of Sys.
  EXPECT_EQ(Describe(nbt.Root()), "10'_ROOT_'{10'Sys'{3'patch_id'=42,},}");

  ASSERT_TRUE(nbt.Save(dir_ / "again.dat")) << nbt.LastError();
  EXPECT_EQ(Hex(ContentOf("again.dat")), Hex(kExampleContent));
  // The frame around it: flags, time, extra flags and system all 0.
  EXPECT_EQ(Hex(dir_.Read("again.dat").substr(0, 10)), "1F8B0800000000000000");
}

// One tag of each type, hand-laid: type, 2-byte name length, name, payload.
void BuildKnownTree(TTagCompound& root) {
  // The names a to j are added in alphabetical order, so insertion order and sorted order give the
  // same expected bytes.
  NewTag<TTagByte>(root, "a", uint8_t{0xFE});
  NewTag<TTagShort>(root, "b", int16_t{-2});
  NewTag<TTagInt>(root, "c", 0x01020304);
  NewTag<TTagLong>(root, "d", int64_t{-2});
  NewTag<TTagFloat>(root, "e", 1.5f);
  NewTag<TTagDouble>(root, "f", -2.0);
  // The array is made empty and filled through the pointer that NewTag returns. The tree keeps
  // ownership of the tag.
  NewTag<TTagByteArray>(root, "g")->Data.data() = Bytes({0x00, 0xFF});
  NewTag<TTagString>(root, "h", std::string("hi"));
  auto* list = NewTag<TTagList>(root, "i", TAG_Short);
  // List elements are stored as bare payloads without type or name, so these two become 00 01 and
  // FF FF.
  NewTag<TTagShort>(*list, "", int16_t{1});
  NewTag<TTagShort>(*list, "", int16_t{-1});
  auto* compound = NewTag<TTagCompound>(root, "j");
  // A child of a compound keeps its header even when the name is empty: 03 00 00, then the value.
  NewTag<TTagInt>(*compound, "", 7);
}

// Numbers are laid down highest byte first: the Short -2 is FF FE, the Float 1.5 is 3F C0 00 00.
// The list "i" gives its element type 02, the count 00 00 00 02 and then two bare Shorts. Of the
// two zero bytes at the very end, the first closes "j" and the second closes the root.
const std::string kKnownContent = Bytes({
    0x01, 0x00, 0x01, 'a', 0xFE,                                            //
    0x02, 0x00, 0x01, 'b', 0xFF, 0xFE,                                      //
    0x03, 0x00, 0x01, 'c', 0x01, 0x02, 0x03, 0x04,                          //
    0x04, 0x00, 0x01, 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  //
    0x05, 0x00, 0x01, 'e', 0x3F, 0xC0, 0x00, 0x00,                          //
    0x06, 0x00, 0x01, 'f', 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x07, 0x00, 0x01, 'g', 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF,              //
    0x08, 0x00, 0x01, 'h', 0x00, 0x02, 'h',  'i',                           //
    0x09, 0x00, 0x01, 'i', 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xFF, 0xFF,
    0x0A, 0x00, 0x01, 'j', 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00,  //
    0x00,
});

TEST_F(TaggedFileTest, WritesAKnownTreeAsExactBigEndianBytes) {
  TNBTClass nbt;
  BuildKnownTree(nbt.Root());
  ASSERT_TRUE(nbt.Save(dir_ / "known.dat")) << nbt.LastError();
  EXPECT_EQ(Hex(ContentOf("known.dat")), Hex(kKnownContent));

  TNBTClass loaded;
  // Loading starts from the hand-laid bytes and not from the file just saved. A mistake made alike
  // in reading and writing would cancel out in a round trip, but not here.
  ASSERT_TRUE(loaded.Load(WriteContent("hand.dat", kKnownContent))) << loaded.LastError();
  EXPECT_EQ(Describe(loaded.Root()), Describe(nbt.Root()));
}

TEST_F(TaggedFileTest, EmptyRootIsOneEndByte) {
  TNBTClass nbt;
  ASSERT_TRUE(nbt.Save(dir_ / "empty.dat"));
  EXPECT_EQ(Hex(ContentOf("empty.dat")), "00");
  // A leftover tag shows that loading replaces the tree and does not add to it.
  NewTag<TTagInt>(nbt.Root(), "stale", 1);
  ASSERT_TRUE(nbt.Load(dir_ / "empty.dat")) << nbt.LastError();
  // An empty tree still counts as loaded when the file was sound.
  EXPECT_TRUE(nbt.Loaded());
  EXPECT_TRUE(nbt.Root().List.empty());
}

TEST_F(TaggedFileTest, ReadsContentItHasNotWritten) {
  struct Case {
    std::string name;
    std::string content;
    std::string tree;  // Describe of the root's children
  };
  // Byte is the unsigned one: FF reads as 255, while the Short 80 00 reads as -32768. The Float 7F
  // C0 00 01 is a NaN whose lowest bit must survive, hence 2143289345. In the list of two
  // compounds the last three zeros close the first compound, the empty second one and the root. In
  // the list of lists the inner list has its own element type and count, but no header.
  const std::vector<Case> cases = {
      {"IntAllOnesIsMinusOne", Bytes({3, 0, 1, 'n', 0xFF, 0xFF, 0xFF, 0xFF, 0}), "3'n'=-1,"},
      {"ShortLowest", Bytes({2, 0, 1, 'n', 0x80, 0x00, 0}), "2'n'=-32768,"},
      {"ByteIsUnsigned", Bytes({1, 0, 1, 'n', 0xFF, 0}), "1'n'=255,"},
      {"LongLowest", Bytes({4, 0, 1, 'n', 0x80, 0, 0, 0, 0, 0, 0, 0, 0}),
       "4'n'=-9223372036854775808,"},
      {"FloatBitsKept", Bytes({5, 0, 1, 'n', 0x7F, 0xC0, 0x00, 0x01, 0}), "5'n'=2143289345,"},
      {"EmptyName", Bytes({3, 0, 0, 0, 0, 0, 9, 0}), "3''=9,"},
      {"NameWithHighBytes", Bytes({8, 0, 2, 0xB0, 0xA1, 0, 0, 0}), "8'\xB0\xA1'=\"\","},
      {"EmptyByteArray", Bytes({7, 0, 1, 'n', 0, 0, 0, 0, 0}), "7'n'=,"},
      {"EmptyListOfEndTags", Bytes({9, 0, 1, 'n', 0, 0, 0, 0, 0, 0}), "9'n'<0>[],"},
      {"ListOfTwoCompounds",
       Bytes({9, 0, 1, 'l', 10, 0, 0, 0, 2, 3, 0, 1, 'x', 0, 0, 0, 1, 0, 0, 0}),
       "9'l'<10>[10''{3'x'=1,},10''{},],"},
      {"ListOfLists", Bytes({9, 0, 1, 'l', 9, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0x2A, 0}),
       "9'l'<9>[9''<1>[1''=42,],],"},
      // The root's own end byte may be missing: the content ends there.
      {"RootEndMissing", Bytes({3, 0, 1, 'n', 0, 0, 0, 1}), "3'n'=1,"},
      {"NothingAtAll", "", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TNBTClass nbt;
    ASSERT_TRUE(nbt.Load(WriteContent(row.name, row.content))) << nbt.LastError();
    // Rows give only the children; the root around them is the same for each.
    EXPECT_EQ(Describe(nbt.Root()), "10'_ROOT_'{" + row.tree + "}");
  }
}

TEST_F(TaggedFileTest, RoundTripsEveryKindOfTag) {
  TNBTClass nbt;
  TTagCompound& root = nbt.Root();
  BuildKnownTree(root);
  // 65535 is the longest a two-byte length can express, used here for the name and the value at
  // once.
  NewTag<TTagString>(root, std::string(65535, 'n'), std::string(65535, '\xFF'));
  // The explicit length keeps the zero byte, where a plain literal would end after "a".
  NewTag<TTagString>(root, "nul", std::string("a\0b", 3));
  NewTag<TTagLong>(root, "max", int64_t{0x7FFFFFFFFFFFFFFF});
  // A NaN compares unequal even to itself, so only its bits can prove that it came back unchanged.
  NewTag<TTagDouble>(root, "nan", std::bit_cast<double>(uint64_t{0x7FF8000000000123}));
  NewTag<TTagByteArray>(root, "big")->Data.data() = std::string(100000, '\x5A');
  NewTag<TTagList>(root, "empty", TAG_Int);
  auto* outer = NewTag<TTagList>(root, "lists", TAG_List);
  for (int i = 0; i < 3; ++i) {
    auto* inner = NewTag<TTagList>(*outer, "", TAG_Compound);
    // The inner lists get 0, 1 and 2 compounds, so the empty list of compounds is covered as well.
    for (int j = 0; j < i; ++j) {
      auto* compound = NewTag<TTagCompound>(*inner, "");
      NewTag<TTagString>(*compound, "s", std::to_string(j));
      NewTag<TTagList>(*compound, "deeper", TAG_String);
    }
  }
  auto* sys = NewTag<TTagCompound>(root, "Sys");
  NewTag<TTagCompound>(*NewTag<TTagCompound>(*sys, "nested"), "");

  ASSERT_TRUE(nbt.Save(dir_ / "all.dat")) << nbt.LastError();
  TNBTClass loaded;
  ASSERT_TRUE(loaded.Load(dir_ / "all.dat")) << loaded.LastError();
  EXPECT_EQ(Describe(loaded.Root()), Describe(root));
  const std::string written = ContentOf("all.dat");
  // Without a name this writes to all.dat, the file just loaded. The second writing must give the
  // same content as the first.
  ASSERT_TRUE(loaded.Save());
  EXPECT_TRUE(ContentOf("all.dat") == written);
}

TEST_F(TaggedFileTest, DamagedContentLoadsAsFalseWithAnEmptyTree) {
  std::string too_deep;
  // Three bytes open a nameless compound. One more than the limit of 512 is opened, 513 in total.
  for (int i = 0; i < TNBTClass::kMaxDepth + 1; ++i) too_deep += Bytes({10, 0, 0});
  // One end byte for each of the 513 compounds and one for the root, so depth is the only thing
  // wrong with this content.
  too_deep += std::string(TNBTClass::kMaxDepth + 2, '\0');
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  // Offsets count from the start of the content and mostly point at the field that fails. A tag
  // named "x" takes 1 + 2 + 1 + 4 = 8 bytes, so its repetition is reported at 8. A count sits at 4
  // in a byte array and at 5 in a list, after the element type. Three compounds need at least
  // three bytes, so two remaining bytes refute that count. For the deep nesting the offset is just
  // past the 513th header: 513 * 3 = 1539.
  const std::vector<Case> cases = {
      {"RepeatedName", Bytes({3, 0, 1, 'x', 0, 0, 0, 1, 3, 0, 1, 'x', 0, 0, 0, 2, 0}),
       "the name \"x\" repeats in one compound at offset 8"},
      {"RepeatedNameInSys",
       Bytes({10, 0, 1, 'S', 3, 0, 1, 'x', 0, 0, 0, 1, 8, 0, 1, 'x', 0, 0, 0, 0}),
       "the name \"x\" repeats in one compound at offset 12"},
      {"NegativeByteArrayCount", Bytes({7, 0, 1, 'g', 0xFF, 0xFF, 0xFF, 0xFF, 0}),
       "negative count -1 at offset 4"},
      {"NegativeListCount", Bytes({9, 0, 1, 'l', 3, 0xFF, 0xFF, 0xFF, 0xFE, 0}),
       "negative count -2 at offset 5"},
      {"ListOfEndTagsNotEmpty", Bytes({9, 0, 1, 'l', 0, 0, 0, 0, 1, 0}),
       "a list of end tags that is not empty at offset 4"},
      {"UnknownListElementType", Bytes({9, 0, 1, 'l', 11, 0, 0, 0, 0, 0}),
       "unknown tag type 11 at offset 4"},
      {"UnknownTagType", Bytes({3, 0, 1, 'x', 0, 0, 0, 1, 0xFF, 0, 1, 'y', 0}),
       "unknown tag type 255 at offset 8"},
      // Counts are checked against the bytes there, before anything is made.
      {"ByteArrayCountBeyondContent", Bytes({7, 0, 1, 'g', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 0}),
       "the count 2147483647 at offset 4 is more than the content holds"},
      {"ListCountBeyondContent", Bytes({9, 0, 1, 'l', 3, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0}),
       "the count 2147483647 at offset 5 is more than the content holds"},
      {"ListOfCompoundsCountBeyondContent", Bytes({9, 0, 1, 'l', 10, 0, 0, 0, 3, 0, 0}),
       "the count 3 at offset 5 is more than the content holds"},
      {"EndsInsideName", Bytes({3, 0, 5, 'a', 'b'}), "the content ends inside a tag at offset 3"},
      {"EndsInsideNameLength", Bytes({3, 0}), "the content ends inside a tag at offset 1"},
      {"EndsInsidePayload", Bytes({3, 0, 1, 'x', 0, 0}),
       "the content ends inside a tag at offset 4"},
      {"EndsInsideString", Bytes({8, 0, 1, 's', 0, 5, 'a'}),
       "the content ends inside a tag at offset 6"},
      {"ListOfBytesCountBeyondContent", Bytes({9, 0, 1, 'l', 1, 0, 0, 0, 2, 7}),
       "the count 2 at offset 5 is more than the content holds"},
      {"EndsInsideListElement", Bytes({9, 0, 1, 'l', 8, 0, 0, 0, 1, 0, 5, 'a', 'b'}),
       "the content ends inside a tag at offset 11"},
      {"CompoundNeverClosed", Bytes({10, 0, 1, 'c', 3, 0, 1, 'x', 0, 0, 0, 1}),
       "the content ends inside a tag at offset 12"},
      {"BytesAfterTheRootEnd", Bytes({0, 0}), "bytes after the end of the root at offset 1"},
      {"TooDeep", too_deep, "tags nested deeper than 512 at offset 1539"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TNBTClass nbt;
    // A sound file is loaded first, so the failing load has a tree and a loaded state to clear.
    ASSERT_TRUE(nbt.Load(WriteContent("good.dat", kExampleContent)));
    const std::string path = WriteContent(row.name, row.content);
    EXPECT_FALSE(nbt.Load(path));
    EXPECT_EQ(nbt.LastError(), row.error);
    EXPECT_TRUE(nbt.Root().List.empty());
    EXPECT_FALSE(nbt.Loaded());
    // The name of the damaged file is kept, unlike after a load of a missing file.
    EXPECT_EQ(nbt.FileName(), path);
  }
}

TEST_F(TaggedFileTest, NestingUpToTheLimitLoads) {
  // Exactly 512 nested compounds, closed by 513 end bytes with the one for the root. One level
  // more is refused.
  std::string deepest;
  for (int i = 0; i < TNBTClass::kMaxDepth; ++i) deepest += Bytes({10, 0, 0});
  deepest += std::string(TNBTClass::kMaxDepth + 1, '\0');
  TNBTClass nbt;
  ASSERT_TRUE(nbt.Load(WriteContent("deep.dat", deepest))) << nbt.LastError();
  ASSERT_TRUE(nbt.Save(dir_ / "again.dat")) << nbt.LastError();
  // Saving must accept the same depth as loading, or a file could be read but not written back.
  EXPECT_TRUE(ContentOf("again.dat") == deepest);
}

TEST_F(TaggedFileTest, DamagedFramesLoadAsFalseWithAnEmptyTree) {
  MemoryStream example_source(kExampleContent);
  MemoryStream example_frame;
  ASSERT_TRUE(WriteFramedStream(example_source, example_frame).ok());
  const std::string good = example_frame.data();
  std::string crc_flipped = good;
  // Only the copy is changed; the truncated row below still needs the sound frame.
  crc_flipped[crc_flipped.size() - 8] ^= 0x10;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The different kinds of damage share one text. Sound tags without a frame are refused too, and
  // so is a standard gzip member, although it holds the same content.
  const std::vector<Case> cases = {
      {"EmptyFile", "", "data error"},
      {"NotAFrame", "PK\x03\x04 something else entirely", "data error"},
      {"ContentWithoutFrame", kExampleContent, "data error"},
      {"CrcFlipped", crc_flipped, "data error"},
      {"Truncated", good.substr(0, good.size() - 3), "data error"},
      {"StandardGzip", Gzip(kExampleContent), "data error"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    dir_.Write(row.name, row.bytes);
    TNBTClass nbt;
    // Put in by hand, so that the check for an empty tree below proves it was cleared.
    NewTag<TTagInt>(nbt.Root(), "stale", 1);
    EXPECT_FALSE(nbt.Load(dir_ / row.name));
    EXPECT_EQ(nbt.LastError(), row.error);
    EXPECT_TRUE(nbt.Root().List.empty());
    EXPECT_EQ(nbt.FileName(), dir_ / row.name);
  }
}

TEST_F(TaggedFileTest, MissingFileLeavesTheTreeAsItWas) {
  TNBTClass nbt;
  ASSERT_TRUE(nbt.Load(WriteContent("state.dat", kExampleContent)));
  EXPECT_FALSE(nbt.Load(dir_ / "missing.dat"));
  EXPECT_EQ(nbt.LastError(), dir_ / "missing.dat" + ": no such file");
  // The reverse of a damaged file: the name is emptied and the tags stay.
  EXPECT_EQ(nbt.FileName(), "");
  EXPECT_NE(nbt.GetTag("Sys:patch_id"), nullptr);
  // A folder is no file either.
  EXPECT_FALSE(nbt.Load(dir_.path()));
  EXPECT_NE(nbt.GetTag("Sys:patch_id"), nullptr);
}

TEST_F(TaggedFileTest, LoadReplacesTheTree) {
  TNBTClass nbt;
  ASSERT_TRUE(nbt.Load(WriteContent("first.dat", kKnownContent)));
  ASSERT_TRUE(nbt.Load(WriteContent("second.dat", kExampleContent)));
  // Nothing of the tags a to j from the first file may remain.
  EXPECT_EQ(Describe(nbt.Root()), "10'_ROOT_'{10'Sys'{3'patch_id'=42,},}");
  nbt.Unload();
  EXPECT_TRUE(nbt.Root().List.empty());
  EXPECT_FALSE(nbt.Loaded());
}

TEST_F(TaggedFileTest, SaveWithoutANameWritesTheFileLastLoaded) {
  TNBTClass nbt;
  // Nothing was loaded or named before, so there is no target and the save must fail.
  EXPECT_FALSE(nbt.Save());
  EXPECT_EQ(nbt.LastError(), "no file name to save to");

  const std::string path = WriteContent("state.dat", kExampleContent);
  ASSERT_TRUE(nbt.Load(path));
  // GetTag returns the base type; the cast relies on patch_id being an Int in the example content.
  // The value is changed in place inside the tree.
  static_cast<TTagInt*>(nbt.GetTag("Sys:patch_id"))->Value = 43;
  ASSERT_TRUE(nbt.Save()) << nbt.LastError();
  // The headers and names before the value take 3 + 3 + 3 + 8 = 17 bytes, or 34 hex digits. The
  // next eight digits are the four bytes of the value, and 43 is 2B.
  EXPECT_EQ(Hex(ContentOf("state.dat")).substr(34, 8), "0000002B");
  // The file is replaced whole: no temporary file stays behind.
  EXPECT_EQ(Listing(), std::vector<std::string>{"state.dat"});
}

TEST_F(TaggedFileTest, SaveRefusesTreesItCouldNotReadBack) {
  struct Case {
    std::string name;
    // Builds the faulty tree on a fresh root, since such trees can be made in memory and are only
    // refused on save.
    std::function<void(TTagCompound&)> build;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ListElementOfAnotherType",
       [](TTagCompound& root) {
         // NewTag accepts a Short in a list of Ints; the mismatch is found when the tree is saved.
         NewTag<TTagShort>(*NewTag<TTagList>(root, "l", TAG_Int), "", int16_t{1});
       },
       "the list \"l\" of type 3 holds a tag of type 2"},
      {"ListOfUnknownType",
       [](TTagCompound& root) { NewTag<TTagList>(root, "l", static_cast<TTagTypes>(11)); },
       "the list \"l\" has the unknown element type 11"},
      {"NameTooLong", [](TTagCompound& root) { NewTag<TTagInt>(root, std::string(65536, 'n'), 1); },
       "the name of 65536 bytes is longer than 65535 bytes"},
      {"StringTooLong",
       [](TTagCompound& root) {
         // The long string sits below the root, so the check has to reach nested tags.
         NewTag<TTagString>(*NewTag<TTagCompound>(root, "Sys"), "s", std::string(65536, 's'));
       },
       "a string of 65536 bytes is longer than 65535 bytes"},
      {"NestedTooDeep",
       [](TTagCompound& root) {
         // A pointer to the base type lets the loop go down from the root through each new
         // compound.
         TTag* parent = &root;
         // The loop runs from 0 to 512 and so makes 513 compounds. d511 is at depth 512 and still
         // allowed; d512 is one too deep and is the name in the error.
         for (int i = 0; i <= TNBTClass::kMaxDepth; ++i) {
           parent = NewTag<TTagCompound>(*parent, "d" + std::to_string(i));
         }
       },
       "\"d512\" is nested deeper than 512"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A sound file is written under the target name before each row, so that a refused save has
    // something to spoil.
    const std::string path = WriteContent("state.dat", kExampleContent);
    TNBTClass nbt;
    row.build(nbt.Root());
    EXPECT_FALSE(nbt.Save(path));
    EXPECT_EQ(nbt.LastError(), row.error);
    EXPECT_EQ(Hex(ContentOf("state.dat")), Hex(kExampleContent));
    // The refusal must leave no temporary file next to the target.
    EXPECT_EQ(Listing(), std::vector<std::string>{"state.dat"});
  }
}

TEST_F(TaggedFileTest, SaveIntoAMissingFolderFails) {
  TNBTClass nbt;
  BuildKnownTree(nbt.Root());
  const std::string before = Describe(nbt.Root());
  EXPECT_FALSE(nbt.Save(dir_ / "no/such/folder/state.dat"));
  // The error names the temporary file, because that is the file which could not be written.
  EXPECT_NE(nbt.LastError().find("state.dat.tmp"), std::string::npos) << nbt.LastError();
  // A failed save must not change the tree in memory.
  EXPECT_EQ(Describe(nbt.Root()), before);
}

TEST_F(TaggedFileTest, GetTagFollowsPathsOfNames) {
  TNBTClass nbt;
  ASSERT_TRUE(nbt.Load(WriteContent("state.dat", kExampleContent)));
  TTag* sys = nbt.Root().Get("Sys");
  ASSERT_NE(sys, nullptr);
  TTag* patch_id = sys->Get("patch_id");
  ASSERT_NE(patch_id, nullptr);
  struct Case {
    std::string key;
    // Where the search starts; null means the root.
    TTag* source;
    TTag* found;
  };
  // Colons separate the names, and case matters. A path that goes on below an Int finds nothing,
  // because only a compound has named children. The path "Sys:" ends in an empty name that Sys
  // does not hold. An empty key finds nothing, even when a starting tag is given; it does not
  // return that tag.
  const std::vector<Case> cases = {
      {"Sys:patch_id", nullptr, patch_id},
      {"Sys", nullptr, sys},
      {"patch_id", sys, patch_id},
      {"Sys:other", nullptr, nullptr},
      {"patch_id", nullptr, nullptr},  // looked up in the root
      {"sys:patch_id", nullptr, nullptr},
      {"Sys:patch_id:deeper", nullptr, nullptr},
      {"Sys:", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"", sys, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("\"" + row.key + "\"");
    // Pointers are compared, so the result must be the very tag in the tree and not an equal one.
    EXPECT_EQ(nbt.GetTag(row.key, row.source), row.found);
  }
  EXPECT_EQ(static_cast<TTagInt*>(patch_id)->Value, 42);
}

TEST_F(TaggedFileTest, ContainersOwnTheirChildren) {
  TTagCompound root("_ROOT_");
  TTagInt* first = NewTag<TTagInt>(root, "x", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Parent, &root);
  // A name occurs once per compound; the first stays.
  EXPECT_EQ(NewTag<TTagInt>(root, "x", 2), nullptr);
  // The refused second tag must leave the first in place, with its address and its value
  // unchanged.
  EXPECT_EQ(root.Get("x"), first);
  EXPECT_EQ(first->Value, 1);
  // Only containers take children.
  EXPECT_EQ(NewTag<TTagInt>(*first, "child", 3), nullptr);
  EXPECT_EQ(first->Get("child"), nullptr);
  // A list appends and ignores names; it finds nothing by name.
  auto* list = NewTag<TTagList>(root, "l", TAG_Int);
  ASSERT_NE(list, nullptr);
  TTagInt* a = NewTag<TTagInt>(*list, "same", 1);
  TTagInt* b = NewTag<TTagInt>(*list, "same", 2);
  // Both are kept although they share a name; in a compound the second would have been refused.
  ASSERT_EQ(list->List.size(), 2u);
  EXPECT_EQ(list->List[0].get(), a);
  EXPECT_EQ(list->List[1].get(), b);
  EXPECT_EQ(b->Parent, list);
  EXPECT_EQ(list->Get("same"), nullptr);

  // The result tells whether there was something to remove, so the second call gives false. The
  // pointer first is not used after this, since the compound owned the tag.
  EXPECT_TRUE(root.Remove("x"));
  EXPECT_FALSE(root.Remove("x"));
  EXPECT_EQ(root.Get("x"), nullptr);
  // Drops what is left, here the list together with its two elements.
  root.Clear();
  EXPECT_TRUE(root.List.empty());
}

}  // namespace
}  // namespace vask
