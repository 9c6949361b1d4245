// The window compressed file tables are read through: records that straddle
// its refills come out whole, it reads only the table's bytes of the
// archive, and it tells how the stream ended.
#include "storage/table_window.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/stream.h"
#include "support/zlib_bytes.h"

namespace vask {

inline void PrintTo(InflateStatus status, std::ostream* out) { *out << InflateStatusName(status); }

namespace {

// Records of a length byte and that many random bytes, of every length in
// turn: more than two windows' worth, so that records cross each refill, and
// as much compressed, so that the archive is read in several pieces.
std::string Records() {
  std::mt19937 random(11);
  std::string out;
  for (int i = 0; out.size() < 3 * TableWindow::kWindowSize; ++i) {
    const auto length = static_cast<uint8_t>(i % 256);
    out.push_back(static_cast<char>(length));
    for (int k = 0; k < length; ++k) out.push_back(static_cast<char>(random() & 0xFF));
  }
  return out;
}

TEST(TableWindowTest, RecordsAcrossRefillsComeOutWholeAndOnlyTheTableIsRead) {
  const std::string records = Records();
  const std::string table = test::Compress(records);
  MemoryStream archive("head" + table + "tail");
  ASSERT_TRUE(archive.SetPosition(4));
  TableWindow window(archive, table.size(), records.size());

  std::string read;
  uint8_t length = 0;
  while (window.ReadByte(length)) {
    ASSERT_TRUE(window.Need(length));
    read.push_back(static_cast<char>(length));
    read.append(reinterpret_cast<const char*>(window.data()), length);
    window.Consume(length);
  }
  EXPECT_TRUE(read == records);
  const InflateResult end = window.Finish();
  EXPECT_EQ(end.status, InflateStatus::kOk);
  EXPECT_EQ(end.produced, records.size());
  EXPECT_EQ(archive.Position(), static_cast<int64_t>(4 + table.size()));
}

TEST(TableWindowTest, ARequestUpToTheWholeWindowIsMetWhateverCameBefore) {
  const std::string records = Records();
  const std::string table = test::Compress(records);
  MemoryStream archive(table);
  TableWindow window(archive, table.size(), records.size());
  size_t at = 0;
  for (const size_t count : {size_t{1}, size_t{5000}, TableWindow::kWindowSize - 3, size_t{7},
                             TableWindow::kWindowSize}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(window.Need(count));
    ASSERT_GE(window.available(), count);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(window.data()), count) ==
                records.substr(at, count));
    window.Consume(count);
    at += count;
  }
  EXPECT_FALSE(window.Need(TableWindow::kWindowSize + 1));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(window.data()), window.available()) ==
              records.substr(at, window.available()));
}

TEST(TableWindowTest, FinishCountsWhatWasNotReadAgainstTheLimit) {
  const std::string records = Records();
  const std::string table = test::Compress(records);
  struct Case {
    const char* name;
    uint64_t limit;
    InflateStatus status;
  };
  for (const Case& row : {Case{"Exact", records.size(), InflateStatus::kOk},
                          Case{"OneShort", records.size() - 1, InflateStatus::kTooLarge},
                          Case{"NoLimit", kNoInflateLimit, InflateStatus::kOk}}) {
    SCOPED_TRACE(row.name);
    MemoryStream archive(table);
    TableWindow window(archive, table.size(), row.limit);
    uint32_t first = 0;
    ASSERT_TRUE(window.ReadLE32(first));
    const InflateResult end = window.Finish();
    EXPECT_EQ(end.status, row.status);
    if (end.ok()) {
      EXPECT_EQ(end.produced, records.size());
    }
    EXPECT_FALSE(window.Need(1)) << "nothing after Finish";
  }
}

TEST(TableWindowTest, ACutOrUnreadableTableEndsTheRecordsAndSaysWhy) {
  const std::string records = Records();
  const std::string table = test::Compress(records);
  {
    // The sizes say the table is shorter than its stream: it is cut.
    MemoryStream archive(table);
    TableWindow window(archive, table.size() / 2);
    std::string read(records.size(), '\0');
    EXPECT_FALSE(window.Read(read.data(), read.size()));
    EXPECT_EQ(window.Finish().status, InflateStatus::kTruncated);
  }
  {
    // The archive ends before the size the table claims.
    MemoryStream archive(table.substr(0, table.size() - 10));
    TableWindow window(archive, table.size());
    EXPECT_TRUE(window.Need(1000));
    EXPECT_TRUE(records.starts_with(
        std::string(reinterpret_cast<const char*>(window.data()), window.available())));
    EXPECT_EQ(window.Finish().status, InflateStatus::kReadFailed);
  }
  {
    MemoryStream archive("no zlib stream here");
    TableWindow window(archive, archive.Size());
    EXPECT_FALSE(window.Need(1));
    EXPECT_EQ(window.Finish().status, InflateStatus::kCorrupt);
  }
}

}  // namespace
}  // namespace vask
