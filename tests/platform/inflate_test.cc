// The bounded inflater: one table of streams (sound, cut, damaged, over the
// limit, empty) run through every way in: from memory to a sink, from a
// stream, straight into a string, and step by step a byte at a time. Each
// must reach the same outcome and hand on only bytes of the content.
#include "platform/inflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/case_name.h"
#include "support/zlib_bytes.h"

namespace vask {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// InflateStatus and not in the unnamed one below. Failures then show the status by name.
inline void PrintTo(InflateStatus status, std::ostream* out) { *out << InflateStatusName(status); }

namespace {

// `plain` compressed by zlib itself in the given format.
std::string Deflated(const std::string& plain, InflateFormat format) {
  // These are zlib's window bits: 15 writes a zlib header and check, a negative value writes bare
  // deflate data, and adding 16 asks for a gzip wrapper, so kGzip passes 31.
  const int bits = format == InflateFormat::kZlib  ? 15
                   : format == InflateFormat::kRaw ? -15
                                                   : 16 + 15;
  return test::Deflate(plain, bits);
}

std::string RandomBytes(size_t size, unsigned seed) {
  // A fixed seed gives the same bytes in each run, and the standard fixes the output of mt19937,
  // so a failure can be repeated.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Counts from 1 for the last byte; 0 would lie past the end. A zlib stream ends in a four-byte
// Adler-32, so 1 to 4 hit the check. A gzip stream ends in a four-byte CRC and then a four-byte
// length, so 8 hits the CRC and 4 the length.
std::string FlipFromEnd(std::string bytes, size_t index_from_end) {
  bytes[bytes.size() - index_from_end] ^= 0x01;
  return bytes;
}

// 39 bytes long, which is what the rows at and just over the limit turn on.
const std::string kText = "[Main]\r\nTitle = \"Vask\"\r\npatch_id = 42\r\n";

// Several output blocks of compressible text, then bytes that do not
// compress: every way in crosses its block boundaries.
std::string Large() {
  // The text is repeated until it reaches 300000 bytes: 7693 times 39 gives 300027, and with the
  // random tail the whole is 400027 bytes.
  std::string out;
  while (out.size() < 300000) out += kText;
  return out + RandomBytes(100000, 7);
}

struct Case {
  std::string name;
  InflateFormat format;
  std::string input;
  // The most output allowed, in bytes. Output of exactly this size still succeeds.
  uint64_t limit;
  InflateStatus status;
  // The whole output for kOk; otherwise what the output may only begin with.
  std::string content;
  std::string error = {};   // checked when not empty
  std::string detail = {};  // checked when not empty
  size_t consumed = 0;      // checked when not 0
};

std::vector<Case> Cases() {
  using F = InflateFormat;
  using S = InflateStatus;
  const std::string large = Large();
  const std::string zlib = Deflated(kText, F::kZlib);
  const std::string gzip = Deflated(kText, F::kGzip);
  const std::string large_zlib = Deflated(large, F::kZlib);
  std::string dictionary = zlib;
  // The two header bytes, read as one big-endian number, must divide by 31, and 0x78BB is 30907,
  // or 31 times 997. The header check therefore passes, and the stream fails only because it asks
  // for a dictionary. This relies on zlib writing 0x78 first for a 15-bit window.
  dictionary[1] = static_cast<char>(0xBB);  // FDICT set; 0x78BB is a multiple of 31
  // A stream is sound only once its check has been read: with the last byte cut off, all 39 bytes
  // of text may be out already and the status is still kTruncated. A limit of 39 passes the same
  // text and 38 refuses it, while a limit of 0 lets a stream of nothing through.
  return {
      {"Zlib", F::kZlib, zlib, kNoInflateLimit, S::kOk, kText},
      {"Raw", F::kRaw, Deflated(kText, F::kRaw), kNoInflateLimit, S::kOk, kText},
      {"Gzip", F::kGzip, gzip, kNoInflateLimit, S::kOk, kText},
      {"ZlibLarge", F::kZlib, large_zlib, kNoInflateLimit, S::kOk, large},
      {"RawLarge", F::kRaw, Deflated(large, F::kRaw), kNoInflateLimit, S::kOk, large},
      {"GzipLarge", F::kGzip, Deflated(large, F::kGzip), kNoInflateLimit, S::kOk, large},
      {"ZlibOfNothing", F::kZlib, Deflated("", F::kZlib), 0, S::kOk, ""},
      {"RawOfNothing", F::kRaw, Deflated("", F::kRaw), 0, S::kOk, ""},
      {"GzipOfNothing", F::kGzip, Deflated("", F::kGzip), 0, S::kOk, ""},
      // Whatever follows the stream is neither read as part of it nor counted.
      {"BytesAfterTheStream", F::kZlib, zlib + "NEXT", kNoInflateLimit, S::kOk, kText, "", "",
       zlib.size()},
      {"ExactlyAtTheLimit", F::kZlib, zlib, kText.size(), S::kOk, kText},
      {"OneByteOverTheLimit", F::kZlib, zlib, kText.size() - 1, S::kTooLarge, kText},
      {"LargeOverTheLimit", F::kZlib, large_zlib, 100000, S::kTooLarge, large},
      {"AnythingOverALimitOfNothing", F::kGzip, gzip, 0, S::kTooLarge, kText},
      {"EmptyInput", F::kZlib, "", kNoInflateLimit, S::kTruncated, "", "buffer error",
       "buffer error"},
      {"EmptyGzipInput", F::kGzip, "", kNoInflateLimit, S::kTruncated, ""},
      {"CutAfterTheHeader", F::kZlib, zlib.substr(0, 2), kNoInflateLimit, S::kTruncated, ""},
      {"CutHalfway", F::kZlib, large_zlib.substr(0, large_zlib.size() / 2), kNoInflateLimit,
       S::kTruncated, large, "buffer error"},
      {"CutBeforeTheCheck", F::kZlib, zlib.substr(0, zlib.size() - 1), kNoInflateLimit,
       S::kTruncated, kText},
      {"GzipCutInTheTrailer", F::kGzip, gzip.substr(0, gzip.size() - 3), kNoInflateLimit,
       S::kTruncated, kText},
      {"Garbage", F::kZlib, "plain text, no stream", kNoInflateLimit, S::kCorrupt, "", "data error",
       "incorrect header check"},
      {"GarbageAsGzip", F::kGzip, "plain text, no stream", kNoInflateLimit, S::kCorrupt, "",
       "data error", "incorrect header check"},
      {"GzipReadAsZlib", F::kZlib, gzip, kNoInflateLimit, S::kCorrupt, "", "data error"},
      {"ZlibReadAsGzip", F::kGzip, zlib, kNoInflateLimit, S::kCorrupt, "", "data error"},
      {"AdlerFlipped", F::kZlib, FlipFromEnd(zlib, 1), kNoInflateLimit, S::kCorrupt, kText,
       "data error", "incorrect data check"},
      // Each byte of the check counts, in its place, also in a large stream.
      {"AdlerFirstByteFlipped", F::kZlib, FlipFromEnd(zlib, 4), kNoInflateLimit, S::kCorrupt, kText,
       "data error", "incorrect data check"},
      {"LargeAdlerFlipped", F::kZlib, FlipFromEnd(large_zlib, 3), kNoInflateLimit, S::kCorrupt,
       large, "data error", "incorrect data check"},
      {"GzipCrcFlipped", F::kGzip, FlipFromEnd(gzip, 8), kNoInflateLimit, S::kCorrupt, kText,
       "data error", "incorrect data check"},
      {"GzipLengthFlipped", F::kGzip, FlipFromEnd(gzip, 4), kNoInflateLimit, S::kCorrupt, kText,
       "data error", "incorrect length check"},
      {"PresetDictionary", F::kZlib, dictionary, kNoInflateLimit, S::kCorrupt, "",
       "need dictionary", "need dictionary"},
  };
}

struct Outcome {
  InflateResult result;
  std::string output;
};

// Judges one way in against its row. The trace adds the name of the way to a failure, since the
// five ways share these checks.
void ExpectOutcome(const Case& row, const Outcome& got, const char* way) {
  SCOPED_TRACE(way);
  EXPECT_EQ(got.result.status, row.status);
  EXPECT_EQ(got.result.ok(), row.status == InflateStatus::kOk);
  if (row.status == InflateStatus::kOk) {
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 400027 bytes of
    // content.
    EXPECT_TRUE(got.output == row.content) << got.output.size() << " bytes";
    EXPECT_EQ(got.result.produced, row.content.size());
    EXPECT_STREQ(got.result.error, "");
  } else {
    // How much comes out before a failure depends on the way in, so any beginning of the content
    // will do. Where the row's content is empty, nothing at all may have been handed on.
    EXPECT_TRUE(row.content.starts_with(got.output)) << got.output.size() << " bytes";
  }
  if (row.status == InflateStatus::kTooLarge) {
    // One byte past the limit may be handed on, as it is what shows that the output is too long.
    // With a limit of 38, up to 39 bytes may arrive, and `produced` must be at least 39.
    EXPECT_LE(got.output.size(), row.limit + 1);
    EXPECT_GT(got.result.produced, row.limit);
  }
  if (!row.error.empty()) {
    EXPECT_STREQ(got.result.error, row.error.c_str());
  }
  if (!row.detail.empty()) {
    EXPECT_STREQ(got.result.detail, row.detail.c_str());
  }
  if (row.consumed != 0) {
    EXPECT_EQ(got.result.consumed, row.consumed);
  }
}

Outcome ToSink(const Case& row) {
  Outcome out;
  out.result = Inflate(row.input, row.format, row.limit, [&out](const char* bytes, size_t size) {
    // The sink must not be called with an empty piece.
    EXPECT_GT(size, 0u);
    out.output.append(bytes, size);
    return true;
  });
  return out;
}

// `length` is how many bytes to read from the source; -1 means to read until it ends.
Outcome FromStream(const Case& row, int64_t length) {
  Outcome out;
  MemoryStream source(row.input);
  out.result =
      Inflate(source, length, row.format, row.limit, [&out](const char* bytes, size_t size) {
        out.output.append(bytes, size);
        return true;
      });
  return out;
}

Outcome IntoString(const Case& row) {
  Outcome out;
  out.result = InflateToString(row.input, row.format, row.limit, out.output);
  return out;
}

// One byte of input and one byte of room at a time: every state zlib can
// stop in is met.
Outcome ByteByByte(const Case& row) {
  Outcome out;
  Inflater inflater(row.format, row.limit);
  size_t at = 0;
  for (bool going = true; going;) {
    char byte = 0;
    size_t consumed = 0;
    size_t produced = 0;
    // Becomes 0 once the input is used up. With an empty input that is so from the first call,
    // which then offers nothing and already says that no more will come.
    const size_t give = std::min<size_t>(1, row.input.size() - at);
    // The third argument marks the last of the input: with 10 bytes it turns true at `at` 9 and
    // stays so. A call may use up no input, because one byte can expand into many and there is
    // room for only one at a time.
    going = inflater.Step(row.input.data() + at, give, at + give == row.input.size(), &byte, 1,
                          consumed, produced);
    EXPECT_LE(consumed, give);
    at += consumed;
    // Done before the loop tests `going`, as the call that ends the stream may still have produced
    // a byte.
    out.output.append(&byte, produced);
  }
  EXPECT_TRUE(inflater.done());
  // A finished inflater must refuse further input and touch neither the null output nor its
  // result. `at` only serves here to take the two counts.
  EXPECT_FALSE(inflater.Step("x", 1, true, nullptr, 0, at, at)) << "nothing after the end";
  out.result = inflater.result();
  return out;
}

class InflateTest : public testing::TestWithParam<Case> {};

TEST_P(InflateTest, EveryWayInReachesTheSameOutcome) {
  const Case& row = GetParam();
  ExpectOutcome(row, ToSink(row), "to a sink");
  ExpectOutcome(row, FromStream(row, static_cast<int64_t>(row.input.size())), "from a stream");
  ExpectOutcome(row, FromStream(row, -1), "from a stream to its end");
  ExpectOutcome(row, IntoString(row), "into a string");
  ExpectOutcome(row, ByteByByte(row), "a byte at a time");
}

INSTANTIATE_TEST_SUITE_P(Cases, InflateTest, testing::ValuesIn(Cases()), test::CaseName());

// The sink takes the first piece and refuses the second. Exactly two calls show that it is not
// called again after refusing, and the content is large enough for input to be left over by then.
TEST(InflateTest, ASinkThatRefusesStopsTheStream) {
  const std::string large = Large();
  const std::string zlib = Deflated(large, InflateFormat::kZlib);
  size_t pieces = 0;
  const InflateResult result =
      Inflate(zlib, InflateFormat::kZlib, kNoInflateLimit, [&pieces](const char*, size_t) {
        ++pieces;
        return pieces < 2;
      });
  EXPECT_EQ(result.status, InflateStatus::kSinkFailed);
  EXPECT_EQ(pieces, 2u);
  EXPECT_LT(result.consumed, zlib.size());
  EXPECT_STREQ(result.error, "");
}

// The promised length is one byte more than the source holds. The compressed stream itself is
// complete, yet the missing byte must be reported as a failed read and not passed over.
TEST(InflateTest, AStreamSourceGivingLessThanItsLengthFailsToRead) {
  const std::string zlib = Deflated(kText, InflateFormat::kZlib);
  MemoryStream source(zlib);
  const InflateResult result =
      Inflate(source, static_cast<int64_t>(zlib.size()) + 1, InflateFormat::kZlib, kNoInflateLimit,
              [](const char*, size_t) { return true; });
  EXPECT_EQ(result.status, InflateStatus::kReadFailed);
}

TEST(InflateTest, AStreamSourceIsReadOnlyForItsLength) {
  // A length that ends inside the stream cuts it, whatever follows.
  const std::string zlib = Deflated(kText, InflateFormat::kZlib);
  MemoryStream source("skip" + zlib);
  // Reading starts at the position the source is at, so the four bytes of "skip" are not taken for
  // a header. The length below then leaves off the last four bytes, which are the Adler-32: the
  // text can be decoded in full, but not confirmed.
  ASSERT_TRUE(source.SetPosition(4));
  std::string output;
  const InflateResult result =
      Inflate(source, static_cast<int64_t>(zlib.size()) - 4, InflateFormat::kZlib, kNoInflateLimit,
              [&output](const char* bytes, size_t size) {
                output.append(bytes, size);
                return true;
              });
  EXPECT_EQ(result.status, InflateStatus::kTruncated);
  EXPECT_TRUE(kText.starts_with(output));
}

// Reserving the limit of 2^40 bytes up front would ask for a terabyte; for 1000 bytes of output
// the capacity has to stay below 1 MiB. The old content of the string must be gone as well.
TEST(InflateTest, AStringGrowsWithWhatArrivesNotToTheLimit) {
  const std::string zlib = Deflated(std::string(1000, 'z'), InflateFormat::kZlib);
  std::string out = "replaced";
  const InflateResult result = InflateToString(zlib, InflateFormat::kZlib, uint64_t{1} << 40, out);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(out, std::string(1000, 'z'));
  EXPECT_LT(out.capacity(), size_t{1} << 20);
}

}  // namespace
}  // namespace vask
