// The compressed stream frame: exact bytes written, round trips across block
// boundaries, the optional header parts, the position left in the source,
// and every kind of damage with its exact failure.
#include "storage/frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/stream.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {

// Lets gtest print faults by name.
inline void PrintTo(FrameFault fault, std::ostream* out) { *out << FrameFaultName(fault); }

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

std::string LittleEndian32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A standard gzip member, made by zlib itself: raw deflate inside.
std::string Gzip(const std::string& content) { return test::Deflate(content, 16 + 15); }

const std::string kHeader = Bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0});

// A frame put together by hand: header with `flags`, `optional` parts, the
// zlib stream of `content` and its trailer.
std::string HandFrame(const std::string& content, uint8_t flags = 0,
                      const std::string& optional = std::string()) {
  std::string frame = kHeader;
  frame[3] = static_cast<char>(flags);
  return frame + optional + test::Compress(content) + LittleEndian32(Crc(content)) +
         LittleEndian32(static_cast<uint32_t>(content.size()));
}

std::string Framed(const std::string& content) {
  MemoryStream source(content);
  MemoryStream dest;
  const FrameStatus status = WriteFramedStream(source, dest);
  EXPECT_TRUE(status.ok()) << status.message;
  return dest.Take();
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

class FrameTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(FrameTest, WritesEmptyContentAsHeaderEmptyZlibStreamAndZeroTrailer) {
  // zlib's stream of no bytes at the default level: 78 9C 03 00 and the
  // Adler-32 of nothing, 00 00 00 01.
  EXPECT_EQ(Framed(""), kHeader + Bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}) +
                            std::string(8, '\0'));
  MemoryStream source(Framed(""));
  MemoryStream dest;
  ASSERT_TRUE(ReadFramedStream(source, dest).ok());
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(source.Position(), source.Size());
}

TEST_F(FrameTest, WritesHeaderZlibBodyAndLittleEndianTrailerFromSourcePosition) {
  const std::string content = "Sys patch_id 42, Sys patch_id 42, Sys patch_id 42";
  MemoryStream source("SKIP" + content);
  ASSERT_TRUE(source.SetPosition(4));
  MemoryStream dest("kept");
  ASSERT_TRUE(dest.SetPosition(4));
  ASSERT_TRUE(WriteFramedStream(source, dest).ok());
  EXPECT_EQ(dest.data(), "kept" + HandFrame(content));
  EXPECT_EQ(source.Position(), source.Size());
}

const std::string kText = "[Main]\r\nTitle = \"Vask\"\r\npatch_id = 42\r\n";

std::string Repeat(const std::string& piece, size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

TEST_F(FrameTest, ReadsBackWhatWasWrittenAndStopsAtTheTrailer) {
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"Empty", ""},
      {"OneByte", "x"},
      {"ZeroBytes", std::string(1000, '\0')},
      {"BlockMinusOne", RandomBytes(32767, 1)},
      {"ExactBlock", RandomBytes(32768, 2)},
      {"BlockPlusOne", RandomBytes(32769, 3)},
      {"IncompressibleManyBlocks", RandomBytes(200000, 4)},
      {"CompressibleManyBlocks", Repeat(kText, 1000000)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string frame = Framed(row.content);
    EXPECT_EQ(frame.substr(frame.size() - 8),
              LittleEndian32(Crc(row.content)) +
                  LittleEndian32(static_cast<uint32_t>(row.content.size())));

    // Bytes after the frame stay unread; Dest receives the content at its
    // position, after what it held.
    MemoryStream source(frame + "NEXT FRAME");
    MemoryStream dest("kept");
    ASSERT_TRUE(dest.SetPosition(4));
    const FrameStatus status = ReadFramedStream(source, dest);
    ASSERT_TRUE(status.ok()) << FrameFaultName(status.fault) << " " << status.message;
    EXPECT_EQ(source.Position(), static_cast<int64_t>(frame.size()));
    EXPECT_TRUE(dest.data() == "kept" + row.content);
  }
}

TEST_F(FrameTest, ReadsFramesOneAfterAnotherFromAFile) {
  // The zlib stream of the first frame ends inside a 32 KiB block, so the
  // reader must give the rest of the block back to the file.
  const std::string first = RandomBytes(100000, 5);
  const std::string second = Repeat(kText, 70000);
  const std::string frame1 = Framed(first);
  const std::string frame2 = Framed(second);
  dir_.Write("frames", frame1 + frame2 + "tail");
  auto file = FileStream::OpenRead(dir_ / "frames");
  ASSERT_TRUE(file.ok()) << file.message();

  MemoryStream out1;
  ASSERT_TRUE(ReadFramedStream(**file, out1).ok());
  EXPECT_EQ((*file)->Position(), static_cast<int64_t>(frame1.size()));
  MemoryStream out2;
  ASSERT_TRUE(ReadFramedStream(**file, out2).ok());
  EXPECT_EQ((*file)->Position(), static_cast<int64_t>(frame1.size() + frame2.size()));
  EXPECT_TRUE(out1.data() == first);
  EXPECT_TRUE(out2.data() == second);
  std::string rest;
  ASSERT_TRUE((*file)->ReadRest(rest));
  EXPECT_EQ(rest, "tail");
}

TEST_F(FrameTest, ReportsADestinationThatRefusesBytes) {
  dir_.Write("read-only", "");
  auto read_only = FileStream::OpenRead(dir_ / "read-only");
  ASSERT_TRUE(read_only.ok());

  MemoryStream frame(Framed("content"));
  FrameStatus status = ReadFramedStream(frame, **read_only);
  EXPECT_EQ(status.fault, FrameFault::kWriteFailed);
  EXPECT_EQ(status.message, "cannot write the inflated content");

  MemoryStream content("content");
  status = WriteFramedStream(content, **read_only);
  EXPECT_EQ(status.fault, FrameFault::kWriteFailed);
  EXPECT_EQ(status.message, "cannot write the frame");
}

TEST_F(FrameTest, SkipsTheOptionalHeaderPartsTheFlagsAnnounce) {
  const std::string content = "the content";
  struct Case {
    std::string name;
    uint8_t flags;
    std::string optional;
  };
  const std::vector<Case> cases = {
      {"Name", 8, std::string("state.dat\0", 10)},
      {"EmptyName", 8, std::string(1, '\0')},
      {"Extra", 4, Bytes({3, 0}) + "abc"},
      {"EmptyExtra", 4, Bytes({0, 0})},
      {"Comment", 16, std::string("made by hand\0", 13)},
      {"HeaderCheck", 2, Bytes({0x12, 0x34})},
      {"TextFlagIgnored", 1, ""},
      {"AllInOrder", 2 | 4 | 8 | 16,
       Bytes({2, 0}) + "xy" + std::string("name\0comment\0", 13) + Bytes({0, 0})},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryStream source(HandFrame(content, row.flags, row.optional) + "after");
    MemoryStream dest;
    const FrameStatus status = ReadFramedStream(source, dest);
    ASSERT_TRUE(status.ok()) << FrameFaultName(status.fault);
    EXPECT_EQ(dest.data(), content);
    EXPECT_EQ(source.Position(), source.Size() - 5);
  }
}

const std::string kContent = "patch_id 42, patch_id 42, patch_id 42, patch_id 42";

std::string WithByte(std::string bytes, size_t index, int value) {
  bytes[index] = static_cast<char>(value);
  return bytes;
}

std::string Flipped(std::string bytes, size_t index_from_end) {
  bytes[bytes.size() - index_from_end] ^= 0x01;
  return bytes;
}

struct Damage {
  std::string name;
  std::string frame;
  FrameFault fault;
  std::string message;
  // What the reader had inflated when it stopped, or a text that it was a
  // beginning of.
  std::string inflated;
  bool prefix = false;
};

std::vector<Damage> DamageCases() {
  const std::string good = HandFrame(kContent);
  const std::string zlib = test::Compress(kContent);
  const std::string trailer = good.substr(good.size() - 8);
  std::string dictionary = zlib;
  dictionary[1] = static_cast<char>(0xBB);  // FDICT set; 0x78BB is a multiple of 31
  return {
      {"Empty", "", FrameFault::kShortHeader, "data error", ""},
      {"NineHeaderBytes", kHeader.substr(0, 9), FrameFault::kShortHeader, "data error", ""},
      {"WrongFirstByte", WithByte(good, 0, 0x1E), FrameFault::kBadHeader, "data error", ""},
      {"WrongSecondByte", WithByte(good, 1, 0x8C), FrameFault::kBadHeader, "data error", ""},
      {"WrongMethod", WithByte(good, 2, 0x07), FrameFault::kBadHeader, "data error", ""},
      // Refused before anything is inflated, though the body is sound.
      {"Flags32", WithByte(good, 3, 32), FrameFault::kBadHeader, "data error", ""},
      {"FlagsFF", WithByte(good, 3, 0xFF), FrameFault::kBadHeader, "data error", ""},
      {"HeaderOnly", kHeader, FrameFault::kNoBody, "data error", ""},
      {"ExtraLengthCut", WithByte(kHeader, 3, 4) + Bytes({5}), FrameFault::kTruncatedHeader,
       "data error", ""},
      // The extra field claims 65535 bytes; the file holds 3.
      {"ExtraLongerThanFile", WithByte(kHeader, 3, 4) + Bytes({0xFF, 0xFF}) + "abc",
       FrameFault::kTruncatedHeader, "data error", ""},
      {"NameNeverEnds", WithByte(kHeader, 3, 8) + "state.dat", FrameFault::kTruncatedHeader,
       "data error", ""},
      {"CommentNeverEnds", WithByte(kHeader, 3, 16) + "note", FrameFault::kTruncatedHeader,
       "data error", ""},
      {"HeaderCheckCut", WithByte(kHeader, 3, 2) + Bytes({1}), FrameFault::kTruncatedHeader,
       "data error", ""},
      {"NothingAfterName", WithByte(kHeader, 3, 8) + std::string("n\0", 2), FrameFault::kNoBody,
       "data error", ""},
      // A standard gzip member: the raw deflate body fails the zlib header.
      {"StandardGzip", Gzip(kContent), FrameFault::kBody, "data error", ""},
      {"PresetDictionary", kHeader + dictionary + trailer, FrameFault::kBody, "need dictionary",
       ""},
      {"BodyCutAfterZlibHeader", kHeader + zlib.substr(0, 2), FrameFault::kBody, "buffer error",
       ""},
      {"BodyCutHalfway", kHeader + zlib.substr(0, zlib.size() / 2), FrameFault::kBody,
       "buffer error", kContent, true},
      // The zlib stream's own Adler-32 check fails once everything is out.
      {"AdlerFlipped", Flipped(good, 9), FrameFault::kBody, "data error", kContent},
      {"TrailerMissing", kHeader + zlib, FrameFault::kShortTrailer, "data error", kContent},
      {"TrailerCut", good.substr(0, good.size() - 1), FrameFault::kShortTrailer, "data error",
       kContent},
      {"CrcFlipped", Flipped(good, 8), FrameFault::kCrcMismatch, "data error", kContent},
      {"LengthFlipped", Flipped(good, 4), FrameFault::kLengthMismatch, "data error", kContent},
      // A length the content never had: checked, never allocated.
      {"LengthHuge", good.substr(0, good.size() - 4) + LittleEndian32(0xFFFFFFFF),
       FrameFault::kLengthMismatch, "data error", kContent},
  };
}

TEST_F(FrameTest, RefusesEveryDamageWithItsExactFault) {
  for (const Damage& row : DamageCases()) {
    SCOPED_TRACE(row.name);
    MemoryStream source(row.frame);
    MemoryStream dest;
    const FrameStatus status = ReadFramedStream(source, dest);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.fault, row.fault);
    EXPECT_EQ(status.message, row.message);
    // What was inflated before the defect is not rolled back.
    if (row.prefix) {
      EXPECT_TRUE(row.inflated.starts_with(dest.data())) << dest.data();
    } else {
      EXPECT_TRUE(dest.data() == row.inflated) << dest.data();
    }
  }
}

}  // namespace
}  // namespace vask
