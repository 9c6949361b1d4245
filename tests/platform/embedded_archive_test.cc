// The archive built into an executable: written by `vaskpack embed`, read
// back through the trailer with the archive reader the patcher uses.
#include "platform/embedded_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "support/case_name.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// The map hands its members over sorted by name, whatever order the caller lists them in.
std::string ArchiveBytes(const std::map<std::string, std::string>& members) {
  ConfArchiveWriter writer;
  for (const auto& [name, bytes] : members) writer.Add(name, bytes);
  MemoryStream out;
  EXPECT_TRUE(writer.WriteTo(out).ok());
  return out.Take();
}

// Every member the embedded archive of `path` holds, read as the patcher
// reads them; empty when there is no archive.
std::map<std::string, std::string> EmbeddedMembers(const std::string& path) {
  std::map<std::string, std::string> members;
  std::unique_ptr<Stream> stream = OpenEmbeddedArchive(path);
  // No stream gives an empty map without failing the test, so callers can ask for "no archive"
  // with empty(). An archive that opens but does not load or read fails the expectations below.
  if (!stream) return members;
  TConfStream archive;
  EXPECT_TRUE(archive.Load(*stream)) << archive.LastError();
  for (const TConfFile& file : archive.Files()) {
    MemoryStream member;
    EXPECT_TRUE(archive.Get(file.Name, member)) << archive.LastError();
    members[file.Name] = member.data();
  }
  return members;
}

mode_t ModeOf(const std::string& path) {
  // Zeroed, so that a failed stat reports mode 0 and not stray memory. The mask then drops the
  // file type and keeps the permission, set-ID and sticky bits.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class EmbedTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("patcher", kProgram);
    // A mode that common defaults would not produce by accident, so finding 0751 on an output
    // shows it was copied from the program.
    ASSERT_EQ(::chmod((dir_ / "patcher").c_str(), 0751), 0);
    dir_.Write("first.conf", ArchiveBytes({{"config.ini", "[Config:Main]\n"},
                                           {"Languages/Default.ini", "[Language]\n"}}));
    // Differs from the first archive in its number of members and in the text of config.ini, so a
    // test can tell which of the two it reads back.
    dir_.Write("second.conf", ArchiveBytes({{"config.ini", "[Config:Main]\nRootURL='x'\n"}}));
  }

  // The three names are taken inside dir_. OUT may name the same file as EXE.
  test::ToolRun Embed(const std::string& exe, const std::string& archive, const std::string& out) {
    return test::RunTool(VASKPACK_PATH, {"embed", dir_ / exe, dir_ / archive, dir_ / out},
                         scratch_);
  }

  static constexpr const char* kProgram = "#!/bin/sh\necho program\n";
  test::TempDir dir_;
  // The tool runner gets its own folder, because one test compares the full listing of dir_.
  test::TempDir scratch_;
};

TEST_F(EmbedTest, RoundTripKeepsTheProgramAndItsMode) {
  const test::ToolRun run = Embed("patcher", "first.conf", "out");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Success prints nothing on either stream.
  EXPECT_EQ(run.out + run.err, "");
  const std::map<std::string, std::string> expected = {{"config.ini", "[Config:Main]\n"},
                                                       {"Languages/Default.ini", "[Language]\n"}};
  EXPECT_EQ(EmbeddedMembers(dir_ / "out"), expected);
  // The program's bytes come first and unchanged; the archive and its trailer follow them.
  EXPECT_EQ(dir_.Read("out").substr(0, std::string(kProgram).size()), kProgram);
  EXPECT_EQ(ModeOf(dir_ / "out"), 0751u);
  EXPECT_TRUE(EmbeddedMembers(dir_ / "patcher").empty()) << "the input stays as it was";
}

TEST_F(EmbedTest, EmbeddingAgainReplacesTheArchive) {
  ASSERT_EQ(Embed("patcher", "first.conf", "once").exit_code, 0);
  ASSERT_EQ(Embed("once", "second.conf", "twice").exit_code, 0);
  const std::map<std::string, std::string> expected = {
      {"config.ini", "[Config:Main]\nRootURL='x'\n"}};
  EXPECT_EQ(EmbeddedMembers(dir_ / "twice"), expected);
  // The exact sum of program, second archive and one trailer. Had the new archive been added
  // behind the old one, the first archive and a second trailer would show in the size.
  EXPECT_EQ(dir_.Read("twice").size(),
            std::string(kProgram).size() + dir_.Read("second.conf").size() + kEmbeddedTrailerSize)
      << "the first archive is gone, not stacked";

  // In place: OUT may be EXE itself.
  ASSERT_EQ(Embed("twice", "first.conf", "twice").exit_code, 0);
  // Two members can only be first.conf, since the archive replaced here held one.
  EXPECT_EQ(EmbeddedMembers(dir_ / "twice").size(), 2u);
  EXPECT_EQ(ModeOf(dir_ / "twice"), 0751u);
}

TEST_F(EmbedTest, RefusesWhatIsNotAnArchive) {
  dir_.Write("empty.conf", "");
  dir_.Write("text.conf", "config.ini = yes\n");
  for (const char* archive : {"empty.conf", "text.conf", "missing.conf"}) {
    SCOPED_TRACE(archive);
    const test::ToolRun run = Embed("patcher", archive, "out");
    // Input that cannot be used ends with exit code 1 and a single line on the error stream, and
    // no output file appears. An incomplete command line, tried after the loop, gives 2 instead.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(FileExists(dir_ / "out"));
  }
  EXPECT_EQ(test::RunTool(VASKPACK_PATH, {"embed", dir_ / "patcher"}, scratch_).exit_code, 2);
}

TEST_F(EmbedTest, NothingIsLeftBesideTheOutput) {
  ASSERT_EQ(Embed("patcher", "first.conf", "out").exit_code, 0);
  auto entries = ListDirectory(dir_.path());
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const DirEntry& entry : *entries) names.push_back(entry.name);
  // Sorted because a folder lists its entries in no promised order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.conf", "out", "patcher", "second.conf"}));
}

// --- Reading: anything but an exact trailer means no archive. ---

struct DamageCase {
  std::string name;
  // Changes the bytes of a good file in place; the test writes the result out as a new file.
  std::function<void(std::string&)> damage;
};

class EmbeddedTrailerTest : public testing::TestWithParam<DamageCase> {};

// Overwrites eight existing bytes from `at`, lowest byte first, and never grows the string, so at
// + 8 must not pass its end. The value 12 becomes 0C and seven zeros.
void PutLe64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST_P(EmbeddedTrailerTest, DamagedTrailerMeansNoArchive) {
  test::TempDir dir;
  dir.Write("patcher", "program bytes");
  const std::string archive = ArchiveBytes({{"config.ini", "x"}});
  ASSERT_TRUE(WriteEmbeddedArchive(dir / "patcher", archive, dir / "good").ok());
  // The control: without it, a writer that never produced a readable archive would pass every
  // damage case.
  ASSERT_NE(OpenEmbeddedArchive(dir / "good"), nullptr) << "the undamaged file has one";

  std::string bytes = dir.Read("good");
  GetParam().damage(bytes);
  dir.Write("bad", bytes);
  EXPECT_EQ(OpenEmbeddedArchive(dir / "bad"), nullptr);
}

// The trailer is the last 24 bytes: magic at size - 24, archive offset at size - 16, archive
// length at size - 8. "program bytes" is 13 bytes long, so the right offset is 13 and the right
// length size - 24 - 13. Offset and length must add up to exactly size - 24; one less or one more
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedTrailerTest,
    testing::Values(
        DamageCase{"MagicByte", [](std::string& b) { b[b.size() - 24] ^= 1; }},
        DamageCase{"OffsetOneLess", [](std::string& b) { PutLe64(b, b.size() - 16, 12); }},
        DamageCase{"LengthOneMore",
                   [](std::string& b) { PutLe64(b, b.size() - 8, b.size() - 24 - 13 + 1); }},
        DamageCase{"LengthZero", [](std::string& b) { PutLe64(b, b.size() - 8, 0); }},
        DamageCase{"HugeValuesThatWrap",
                   [](std::string& b) {
                     // Chosen to fool an unchecked sum: the largest 64-bit offset plus a length of
                     // size - 24 + 1 wraps round to exactly size - 24. Each value has to be
                     // checked against the file's size before they are added.
                     PutLe64(b, b.size() - 16, ~uint64_t{0});
                     PutLe64(b, b.size() - 8, b.size() - 24 + 1);
                   }},
        DamageCase{"ByteAppended", [](std::string& b) { b += '\0'; }},
        DamageCase{"LastByteCut", [](std::string& b) { b.pop_back(); }},
        DamageCase{"OnlyPartOfATrailer", [](std::string& b) { b = b.substr(b.size() - 20); }}),
    test::CaseName());

TEST(EmbeddedArchiveTest, PlainFileHasNone) {
  test::TempDir dir;
  dir.Write("empty", "");
  // Long enough to hold a trailer, so this one must be refused for its content, while the empty
  // file is refused for its size.
  dir.Write("program", std::string(100, 'p'));
  EXPECT_EQ(OpenEmbeddedArchive(dir / "empty"), nullptr);
  EXPECT_EQ(OpenEmbeddedArchive(dir / "program"), nullptr);
  EXPECT_EQ(OpenEmbeddedArchive(dir / "missing"), nullptr);
}

TEST(EmbeddedArchiveTest, WriterRefusesADamagedTrailerInsteadOfStacking) {
  test::TempDir dir;
  dir.Write("patcher", "program");
  const std::string archive = ArchiveBytes({{"config.ini", "x"}});
  ASSERT_TRUE(WriteEmbeddedArchive(dir / "patcher", archive, dir / "good").ok());
  std::string bytes = dir.Read("good");
  PutLe64(bytes, bytes.size() - 8, 1);  // the magic is there, the length wrong
  dir.Write("bad", bytes);
  // With the magic present but the length wrong, the writer cannot tell where the program ends. It
  // must fail and leave no output, not take the whole file for a program and add another archive
  // behind it.
  EXPECT_FALSE(WriteEmbeddedArchive(dir / "bad", archive, dir / "out").ok());
  EXPECT_FALSE(FileExists(dir / "out"));
}

}  // namespace
}  // namespace vask
