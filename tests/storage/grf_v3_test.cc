// GRF version 0x300, the archives past 4 GiB: archives as GRF Editor lays
// them out (built here byte by byte, by the layout alone) read back; our
// writer's read back by the same layout; data beyond 4 GiB in a sparse
// file read and merged into; entries enciphered by their publisher or
// compressed otherwise merged byte for byte; and a 0x200 archive a merge
// would take past 4 GiB refused with nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/zlib_bytes.h"

namespace vask {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
const std::string kEventHorizon("Event Horizon\0RL", 16);

struct RawEntry {
  std::string name;
  std::string stored;
  uint32_t real_size;
  uint8_t flags = 1;
  uint64_t at = 0;  // where the data goes; 0: after the previous entry's
};

std::string Key(char first) {
  std::string key;
  for (char i = 0; i < 14; ++i) key.push_back(static_cast<char>(first == 0 ? 0 : first + i));
  return key;
}

// Writes a version 0x300 archive as the layout describes it: the 16 lead
// bytes, 14 key bytes, the 64-bit table offset, the count, the version;
// the data where each entry says; then the table block (4 zero bytes, the
// two sizes, the zlib stream of records with 64-bit offsets).
void WriteV3(const std::string& path, const std::string& lead, const std::string& key,
             const std::vector<RawEntry>& entries) {
  auto created = FileStream::Create(path);
  ASSERT_TRUE(created) << created.message();
  FileStream& file = **created;
  std::string records;
  uint64_t next = 46;
  for (const RawEntry& entry : entries) {
    const uint64_t at = entry.at != 0 ? entry.at : next;
    ASSERT_EQ(file.Seek(static_cast<int64_t>(at), SeekOrigin::kBegin), static_cast<int64_t>(at));
    ASSERT_TRUE(file.WriteAll(entry.stored));
    next = at + ((entry.stored.size() + 7) & ~size_t{7});
    records += entry.name + '\0';
    AppendLE32(records, static_cast<uint32_t>(entry.stored.size()));
    AppendLE32(records, static_cast<uint32_t>((entry.stored.size() + 7) & ~size_t{7}));
    AppendLE32(records, entry.real_size);
    records.push_back(static_cast<char>(entry.flags));
    AppendLE64(records, at - 46);
  }
  const std::string table = test::Compress(records);
  std::string block;
  AppendLE32(block, 0);
  AppendLE32(block, static_cast<uint32_t>(table.size()));
  AppendLE32(block, static_cast<uint32_t>(records.size()));
  block += table;
  ASSERT_EQ(file.Seek(static_cast<int64_t>(next), SeekOrigin::kBegin), static_cast<int64_t>(next));
  ASSERT_TRUE(file.WriteAll(block));
  std::string header = lead + key;
  AppendLE64(header, next - 46);
  AppendLE32(header, static_cast<uint32_t>(entries.size()));
  AppendLE32(header, 0x300);
  ASSERT_EQ(file.Seek(0, SeekOrigin::kBegin), 0);
  ASSERT_TRUE(file.WriteAll(header));
}

RawEntry Zlib(const std::string& name, const std::string& plain, uint64_t at = 0) {
  return {name, test::Compress(plain), static_cast<uint32_t>(plain.size()), 1, at};
}

using test::GrfStored;

GrfStored ReadStored(const std::string& path, uint32_t& version) {
  return test::ReadGrfStored(path, &version);
}

class GrfV3Test : public testing::Test {
 protected:
  test::TempDir dir_;
};

struct LeadCase {
  std::string name;
  std::string lead;
  std::string key;
};

class GrfV3LeadTest : public GrfV3Test, public testing::WithParamInterface<LeadCase> {};

TEST_P(GrfV3LeadTest, ReadsWithEitherLeadAndAnyKey) {
  const std::string path = dir_ / "a.grf";
  WriteV3(path, GetParam().lead, GetParam().key,
          {Zlib("data\\a.txt", "first"), Zlib("data\\b.txt", std::string(5000, 'b'))});
  MemoryStream bytes(*ReadWholeFile(path));
  TStorageGRF grf;
  EXPECT_TRUE(grf.CheckHeader(bytes, bytes.Size()));
  ASSERT_TRUE(grf.Open(path)) << StorageErrorName(grf.LastError());
  EXPECT_EQ(grf.Version, 0x300u);
  EXPECT_EQ(grf.FileCount(), 2u);
  std::string plain;
  ASSERT_TRUE(grf.ExtractToString("data\\b.txt", plain));
  EXPECT_EQ(plain, std::string(5000, 'b'));
  ASSERT_TRUE(grf.ExtractToString("data\\a.txt", plain));
  EXPECT_EQ(plain, "first");
}

INSTANTIATE_TEST_SUITE_P(Leads, GrfV3LeadTest,
                         testing::Values(LeadCase{"AsGrfEditorWritesIt", kEventHorizon, Key(1)},
                                         LeadCase{"MasterOfMagicWithAKeyOfZeros",
                                                  std::string("Master of Magic\0", 16), Key(0)},
                                         LeadCase{"MasterOfMagicWithAnyKey",
                                                  std::string("Master of Magic\0", 16), Key(77)}),
                         test::CaseName());

TEST_F(GrfV3Test, OtherVersionsUnderGrfEditorsLeadAreNoGrfArchive) {
  std::string bytes = kEventHorizon + Key(1) + std::string(16, '\0');
  bytes[42] = 0x00;
  bytes[43] = 0x02;  // 0x200
  MemoryStream stream(bytes);
  TStorageGRF grf;
  EXPECT_FALSE(grf.CheckHeader(stream, stream.Size()));
  ASSERT_TRUE(WriteWholeFile(dir_ / "x.grf", bytes));
  EXPECT_FALSE(grf.Open(dir_ / "x.grf"));
  EXPECT_EQ(grf.LastError(), seInvalidFile);
}

// Our writer's 0x300 archive, read field by field the way GRF Editor lays
// them out.
TEST_F(GrfV3Test, NewArchivesAreWrittenAsGrfEditorWritesThem) {
  const std::string path = dir_ / "new.grf";
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.CreateNew(path, 0x300));
    MemoryStream a("alpha");
    MemoryStream b(std::string(3000, 'b'));
    ASSERT_TRUE(grf.Add("data\\a.txt", a));
    ASSERT_TRUE(grf.Add("data\\b.txt", b));
    ASSERT_TRUE(grf.Save());
  }
  const std::string bytes = *ReadWholeFile(path);
  ASSERT_GT(bytes.size(), 58u);
  EXPECT_EQ(bytes.substr(0, 16), kEventHorizon);
  EXPECT_EQ(bytes.substr(16, 14), Key(1));
  const uint64_t table = LoadLE64(bytes.data() + 30) + 46;
  EXPECT_EQ(LoadLE32(bytes.data() + 38), 2u) << "the count as it is";
  EXPECT_EQ(LoadLE32(bytes.data() + 42), 0x300u);
  ASSERT_LT(table + 12, bytes.size());
  EXPECT_EQ(LoadLE32(bytes.data() + table), 0u);
  const uint32_t compressed = LoadLE32(bytes.data() + table + 4);
  EXPECT_EQ(table + 12 + compressed, bytes.size()) << "the table ends the archive";
  std::string records;
  ASSERT_TRUE(InflateToString(bytes.substr(table + 12, compressed), InflateFormat::kZlib,
                              LoadLE32(bytes.data() + table + 8), records)
                  .ok());
  // Two records of name, zero byte, three sizes, flags and a 64-bit offset.
  EXPECT_EQ(records.size(), 2 * (10 + 1 + 21));
  std::map<std::string, std::string> data;
  for (size_t at = 0; at < records.size();) {
    const std::string name(records.data() + at);
    const char* fields = records.data() + at + name.size() + 1;
    const uint64_t offset = LoadLE64(fields + 13) + 46;
    data[name] = bytes.substr(offset, LoadLE32(fields));
    EXPECT_EQ(static_cast<uint8_t>(fields[12]), 1);
    at += name.size() + 1 + 21;
  }
  EXPECT_EQ(data.at("data\\a.txt"), test::Compress("alpha"));
  EXPECT_EQ(test::ReadGrf(path).at("data\\b.txt"), std::string(3000, 'b'));
}

// Data past 4 GiB, in a sparse file: read, merged into (the new data, the
// replaced entry and the table go anywhere the room is; the version stays),
// and the far entry whole throughout.
TEST_F(GrfV3Test, DataPastFourGiBIsReadAndMergedInto) {
  const std::string path = dir_ / "data.grf";
  const std::string far_plain(20000, 'f');
  WriteV3(path, kEventHorizon, Key(1),
          {Zlib("data\\near.txt", "near"), Zlib("data\\far.txt", far_plain, 5 * kGiB + 4),
           Zlib("data\\farther.txt", "farther")});
  uint32_t version = 0;
  auto before = ReadStored(path, version);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_GT(before.at("data\\farther.txt").offset, 5 * kGiB);

  const std::string patch = dir_ / "p.thor";
  auto writer = TVaskWriter::Create(patch, 48, dtGRF, "", TVaskSignature::kThor);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Add("data\\near.txt", "replaced near"));
  ASSERT_TRUE((*writer)->Add("data\\new.txt", std::string(70000, 'n')));
  ASSERT_TRUE((*writer)->Finish());
  TStorageManager manager("data.grf", dir_.path());
  ASSERT_TRUE(manager.PatchFile(patch)) << manager.ErrorDetail();

  const auto after = ReadStored(path, version);
  EXPECT_EQ(version, 0x300u);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_TRUE(after.at("data\\far.txt") == before.at("data\\far.txt"));
  EXPECT_EQ(after.at("data\\far.txt").offset, 5 * kGiB + 4);
  EXPECT_TRUE(after.at("data\\farther.txt") == before.at("data\\farther.txt"));
  const test::GrfContents contents = test::ReadGrf(path);
  EXPECT_EQ(contents.at("data\\near.txt"), "replaced near");
  EXPECT_EQ(contents.at("data\\new.txt"), std::string(70000, 'n'));
  EXPECT_EQ(contents.at("data\\far.txt"), far_plain);

  // A repack brings everything down to one small archive of 0x300.
  const test::ToolRun repacked = test::RunTool(VASKPACK_PATH, {"grf", "repack", path}, dir_);
  ASSERT_EQ(repacked.exit_code, 0) << repacked.err;
  EXPECT_LT(std::filesystem::file_size(path), 200000u);
  EXPECT_EQ(test::ReadGrf(path), contents);
  ReadStored(path, version);
  EXPECT_EQ(version, 0x300u);
}

// What only the game decodes (flag 0x80) and data compressed otherwise
// (GRF Editor's LZMA) go from a GRF patch into an archive as stored, flags
// and all, whatever the target's version.
TEST_F(GrfV3Test, EntriesThatAreNotZlibAreMergedAsStored) {
  const std::string patch = dir_ / "patch.grf";
  const RawEntry sealed{"data\\sealed.spr", std::string("\x13\x37 publisher's cipher"), 900, 0x81};
  const RawEntry lzma{"data\\lzma.act", std::string("\x5d\x00\x00\x80\x00 lzma", 10), 700, 1};
  WriteV3(patch, kEventHorizon, Key(1), {sealed, lzma, Zlib("data\\plain.txt", "plain")});
  for (const uint32_t target_version : {0x200u, 0x300u}) {
    SCOPED_TRACE(target_version);
    const std::string client = dir_ / ("client" + std::to_string(target_version));
    ASSERT_TRUE(CreateDirectories(client));
    {
      TStorageGRF grf;
      ASSERT_TRUE(grf.CreateNew(client + "/data.grf", target_version));
    }
    TStorageManager manager("data.grf", client);
    ASSERT_TRUE(manager.PatchFile(patch)) << manager.ErrorDetail();
    uint32_t version = 0;
    const auto merged = ReadStored(client + "/data.grf", version);
    EXPECT_EQ(version, target_version);
    EXPECT_EQ(merged.at("data\\sealed.spr").stored, sealed.stored);
    EXPECT_EQ(merged.at("data\\sealed.spr").flags, 0x81);
    EXPECT_EQ(merged.at("data\\sealed.spr").real_size, 900u);
    EXPECT_EQ(merged.at("data\\lzma.act").stored, lzma.stored);
    EXPECT_EQ(merged.at("data\\lzma.act").flags, 1);
    const test::ToolRun verified =
        test::RunTool(VASKPACK_PATH, {"grf", "verify", client + "/data.grf"}, dir_);
    // Checked as far as it can be: the sealed entry is counted, the LZMA
    // one cannot be inflated here.
    EXPECT_EQ(verified.exit_code, 1);
    EXPECT_EQ(test::Lines(verified.err),
              std::vector<std::string>{"vaskpack: " + client +
                                       "/data.grf: data\\lzma.act: does not inflate (damaged, "
                                       "or compressed otherwise than with zlib)"});
    EXPECT_EQ(verified.err.find("sealed"), std::string::npos);
  }
}

// A 0x200 archive with no room left below 4 GiB: a patch that would need
// more is refused before anything changes, saying why.
TEST_F(GrfV3Test, AMergePastWhatVersion0x200AddressesIsRefusedWithNothingChanged) {
  const std::string path = dir_ / "data.grf";
  {
    // One entry of sparse zeros fills the archive nearly to 4 GiB.
    auto created = FileStream::Create(path);
    ASSERT_TRUE(created);
    const uint32_t huge = 0xFFFFFFFFu - 4096;
    std::string records = "data\\huge.bin";
    records.push_back('\0');
    AppendLE32(records, huge);
    AppendLE32(records, huge + 1);
    AppendLE32(records, huge);
    records.push_back('\1');
    AppendLE32(records, 0);
    const std::string table = test::Compress(records);
    const uint64_t table_at = 46 + uint64_t{huge} + 1;
    std::string block;
    AppendLE32(block, static_cast<uint32_t>(table.size()));
    AppendLE32(block, static_cast<uint32_t>(records.size()));
    block += table;
    ASSERT_EQ((*created)->Seek(static_cast<int64_t>(table_at), SeekOrigin::kBegin),
              static_cast<int64_t>(table_at));
    ASSERT_TRUE((*created)->WriteAll(block));
    std::string header("Master of Magic", 15);
    header.append(15, '\0');
    AppendLE32(header, static_cast<uint32_t>(table_at - 46));
    AppendLE32(header, 0);
    AppendLE32(header, 1 + 7);
    AppendLE32(header, 0x200);
    ASSERT_EQ((*created)->Seek(0, SeekOrigin::kBegin), 0);
    ASSERT_TRUE((*created)->WriteAll(header));
  }
  const auto size = std::filesystem::file_size(path);
  const auto modified = std::filesystem::last_write_time(path);
  const auto edges = [&path] {
    auto file = FileStream::OpenRead(path);
    std::string head(4096, '\0');
    std::string tail(4096, '\0');
    EXPECT_TRUE(file && (*file)->ReadExact(head.data(), head.size()));
    EXPECT_GE((*file)->Seek(-4096, SeekOrigin::kEnd), 0);
    EXPECT_TRUE((*file)->ReadExact(tail.data(), tail.size()));
    return head + tail;
  };
  const std::string before = edges();

  const std::string patch = dir_ / "p.thor";
  auto writer = TVaskWriter::Create(patch, 48, dtGRF, "", TVaskSignature::kThor);
  ASSERT_TRUE(writer);
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise += std::to_string(i * 7919 % 10007);
  ASSERT_TRUE((*writer)->Add("data\\more.txt", noise));
  ASSERT_TRUE((*writer)->Finish());
  TStorageManager manager("data.grf", dir_.path());
  EXPECT_FALSE(manager.PatchFile(patch, "0002.thor"));
  EXPECT_EQ(manager.LastError(), seInvalidVersion);
  EXPECT_NE(manager.ErrorDetail().find("past 4 GiB"), std::string::npos) << manager.ErrorDetail();
  EXPECT_NE(manager.ErrorDetail().find("grf convert"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(std::filesystem::last_write_time(path), modified);
  EXPECT_EQ(edges(), before);
}

TEST_F(GrfV3Test, ConvertRewritesEitherWayWithTheSameEntries) {
  const std::string path = dir_ / "c.grf";
  {
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(path));
    for (int i = 0; i < 50; ++i) {
      MemoryStream data("entry " + std::to_string(i % 10));
      ASSERT_TRUE(grf.Add("data\\" + std::to_string(i), data));
    }
    ASSERT_TRUE(grf.Save());
  }
  const test::GrfContents contents = test::ReadGrf(path);
  for (const char* version : {"0x300", "0x200", "0x300"}) {
    SCOPED_TRACE(version);
    const test::ToolRun run =
        test::RunTool(VASKPACK_PATH, {"grf", "convert", path, "--version", version}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    uint32_t read_version = 0;
    const auto stored = ReadStored(path, read_version);
    EXPECT_EQ(read_version, std::stoul(version, nullptr, 16));
    EXPECT_EQ(test::ReadGrf(path), contents);
    const std::string lead = ReadWholeFile(path)->substr(0, 16);
    EXPECT_EQ(lead == kEventHorizon, read_version == 0x300) << "a new archive's lead";
  }
  const test::ToolRun made =
      test::RunTool(VASKPACK_PATH, {"grf", "new", dir_ / "n.grf", "--version", "0x300"}, dir_);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  uint32_t read_version = 0;
  EXPECT_TRUE(ReadStored(dir_ / "n.grf", read_version).empty());
  EXPECT_EQ(read_version, 0x300u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"grf", "convert", path},
        {"grf", "convert", path, "--version", "0x103"},
        {"grf", "new", dir_ / "m.grf", "--version", "768"}}) {
    EXPECT_EQ(test::RunTool(VASKPACK_PATH, args, dir_).exit_code, 2);
  }
}

}  // namespace
}  // namespace vask
