// Runs the real `vaskpack rgz` on folders and patches in a temporary folder:
// make, list and apply round trips, the real patches, and failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_file.h"
#include "storage/storage_rgz.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

// Low byte first, as the sizes after file names are stored: 70000 is 0x00011170 and gives 70 11 01
// 00.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Builds the head of one record: the type letter, a length byte, the name and a closing zero. The
// length counts that zero, so "end" gives 'e', 4, "end", 0. One byte can say 255 at most, which is
// why names stop at 254 bytes.
std::string Named(char type, const std::string& name) {
  return std::string(1, type) + static_cast<char>(name.size() + 1) + name + std::string(1, '\0');
}

// Each test gets a new fixture object and with it a new folder in dir_, so the patches of one test
// cannot be seen by another.
class VaskpackRgzTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }
  // The content of a patch, which must be one standard gzip member.
  std::string Content(const std::string& relative) {
    std::string patch = dir_.Read(relative);
    // The gzip magic 1F 8B, method 8 for deflate, and a flag byte of 0: no file name, comment or
    // extra field follows the fixed header.
    EXPECT_EQ(patch.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else, and check
    // the CRC and length in its trailer.
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    // Z_FINISH has to finish in one call, so the buffer must hold the whole content. A patch that
    // unpacks to more than 1 MiB would not reach Z_STREAM_END.
    std::string content(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(patch.data());
    z.avail_in = static_cast<uInt>(patch.size());
    z.next_out = reinterpret_cast<Bytef*>(content.data());
    z.avail_out = static_cast<uInt>(content.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);  // nothing after the member
    content.resize(z.total_out);
    inflateEnd(&z);
    return content;
  }
  // Lists folders as well as files, relative to the given folder, so a test sees both missing
  // entries and ones too many.
  std::vector<std::string> Tree(const std::string& relative) const {
    std::vector<std::string> paths;
    const std::string root = dir_ / relative;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      // With "/" between folders, whichever separator the system uses.
      paths.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    }
    // The directory iterator promises no order, so the paths are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  test::TempDir dir_;
};

TEST_F(VaskpackRgzTest, MakeListAndApplyRoundTrip) {
  // The length is given because the text starts with a zero byte. Zero, CR LF, 0x1A and 0xFF would
  // show a text conversion on the way in or out.
  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  // The last name is written first, so the order of the records cannot come from the order of
  // creation.
  dir_.Write("in/zeta.txt", "last");
  dir_.Write("in/Alpha/one.bin", binary);
  // Above 65535, so the size in the record needs its third byte.
  dir_.Write("in/Alpha/sub/deep.txt", std::string(70000, 'd'));
  dir_.Write("in/alpha2/empty.txt", "");
  // A folder with nothing in it appears in the patch through its own folder record alone. The
  // client tree below does not have it, since the folders expected there are those that hold
  // files.
  std::filesystem::create_directories(dir_ / "in/beta");

  // An assertion, since everything after this line reads the patch. A successful make prints
  // nothing at all.
  const ToolRun made = Vaskpack({"rgz", "make", dir_ / "patch.rgz", dir_ / "in"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");
  EXPECT_FALSE(FileExists(dir_ / "patch.rgz.content"));

  // Folder records, then file records, each in name order, then the end.
  EXPECT_EQ(Content("patch.rgz"),
            Named('d', "Alpha") + Named('d', "Alpha\\sub") + Named('d', "alpha2") +
                Named('d', "beta") + Named('f', "Alpha\\one.bin") + Le32(6) + binary +
                Named('f', "Alpha\\sub\\deep.txt") + Le32(70000) + std::string(70000, 'd') +
                Named('f', "alpha2\\empty.txt") + Le32(0) + Named('f', "zeta.txt") + Le32(4) +
                "last" + Named('e', "end"));

  const ToolRun listed = Vaskpack({"rgz", "list", dir_ / "patch.rgz"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // One line for each record in patch order: type, name and size with tabs between them. Folders
  // show size 0, and the end record is not listed.
  EXPECT_EQ(listed.out,
            "d\tAlpha\t0\nd\tAlpha\\sub\t0\nd\talpha2\t0\nd\tbeta\t0\n"
            "f\tAlpha\\one.bin\t6\nf\tAlpha\\sub\\deep.txt\t70000\nf\talpha2\\empty.txt\t0\n"
            "f\tzeta.txt\t4\n");
  EXPECT_FALSE(FileExists(dir_ / "patch.rgz.temp"));

  // Applied to a client folder the way the patcher applies it.
  TStorageRGZ rgz;
  ASSERT_TRUE(rgz.Open(dir_ / "patch.rgz"));
  TStorageFile client(nullptr, dir_ / "client");
  // Each entry's data goes from the patch's stream straight into the client folder under the name
  // the patch gives it. How the run ended is read from LastError afterwards.
  rgz.ExtractAll([&client](std::string_view name, uint32_t, TVaskFileFlag, bool, Stream& data) {
    EXPECT_TRUE(client.Add(name, data)) << name;
    return true;
  });
  EXPECT_EQ(rgz.LastError(), seSuccess) << rgz.ErrorText();
  // The backslashes of the record names have become real folders: Alpha\sub\deep.txt lies two
  // levels down.
  EXPECT_EQ(Tree("client"),
            (std::vector<std::string>{"Alpha", "Alpha/one.bin", "Alpha/sub", "Alpha/sub/deep.txt",
                                      "alpha2", "alpha2/empty.txt", "zeta.txt"}));
  for (const char* file : {"zeta.txt", "Alpha/one.bin", "Alpha/sub/deep.txt", "alpha2/empty.txt"}) {
    EXPECT_EQ(dir_.Read(std::string("client/") + file), dir_.Read(std::string("in/") + file))
        << file;
  }
}

// A folder without entries is no error: make succeeds and writes the end record, and list then
// succeeds with no output.
TEST_F(VaskpackRgzTest, AnEmptyFolderMakesAPatchWithOnlyTheEnd) {
  std::filesystem::create_directories(dir_ / "empty");
  ASSERT_EQ(Vaskpack({"rgz", "make", dir_ / "empty.rgz", dir_ / "empty"}).exit_code, 0);
  EXPECT_EQ(Content("empty.rgz"), Named('e', "end"));
  const ToolRun listed = Vaskpack({"rgz", "list", dir_ / "empty.rgz"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out + listed.err, "");
}

TEST_F(VaskpackRgzTest, ListsTheRealPatches) {
  const std::string fixtures = VASK_REAL_FIXTURES_DIR;
  // The real archives may be absent on a machine. The test is then skipped and does not fail.
  if (!DirectoryExists(fixtures)) GTEST_SKIP() << "no real archives at " << fixtures;
  struct Row {
    std::string file;
    std::string listing;
  };
  // The second listing is not in name order: list prints records as they stand in the patch and
  // does not sort them. Its last name holds bytes above 0x7F, which must come out unchanged.
  const std::vector<Row> rows = {
      {"grflib-2011-9-9data_gm.rgz", "d\tdata\t0\nf\tdata\\UserKeys.lua\t0\n"},
      {"raglite-test.rgz",
       "d\tsubdirectory\t0\nf\tsubdirectory\\hello.txt\t78\nf\thello-grf.txt\t62\n"
       "f\tUPPERCASE.PNG\t189\n"
       "f\t\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4.txt\t18\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    auto bytes = ReadWholeFile(fixtures + "/" + row.file);
    ASSERT_TRUE(bytes) << bytes.message();
    // The tool works on a copy, so anything it puts beside the patch stays out of the fixture
    // folder.
    dir_.Write(row.file, bytes.value());
    const ToolRun listed = Vaskpack({"rgz", "list", dir_ / row.file});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, row.listing);
    EXPECT_EQ(listed.err, "");
  }
}

// Failures of the work itself exit with 1 and one line that names the path at fault. Wrong command
// lines exit with 2, see UsageErrors.
TEST_F(VaskpackRgzTest, FailuresAreOneLine) {
  dir_.Write("plain.txt", "no patch here");
  ExpectOneLineError(Vaskpack({"rgz", "list", dir_ / "plain.txt"}), 1,
                     "vaskpack: " + dir_ / "plain.txt" + ": not an RGZ patch");
  ExpectOneLineError(Vaskpack({"rgz", "list", dir_ / "missing.rgz"}), 1,
                     "vaskpack: " + dir_ / "missing.rgz" + ": not found");

  dir_.Write("in/a.txt", "a");
  ASSERT_EQ(Vaskpack({"rgz", "make", dir_ / "good.rgz", dir_ / "in"}).exit_code, 0);
  std::string damaged = dir_.Read("good.rgz");
  // A gzip member ends with four bytes of CRC and four of length, so this flips one bit in the
  // CRC's lowest byte. The compressed data still unpacks, and the check at the end is what fails,
  // as the message says.
  damaged[damaged.size() - 8] = static_cast<char>(damaged[damaged.size() - 8] ^ 1);
  dir_.Write("damaged.rgz", damaged);
  ExpectOneLineError(Vaskpack({"rgz", "list", dir_ / "damaged.rgz"}), 1,
                     "vaskpack: " + dir_ / "damaged.rgz" +
                         ": damaged compressed data (as a zlib body: data error; as a gzip "
                         "member: incorrect data check)");
  // A failed list must clean up after itself as a successful one does.
  EXPECT_FALSE(FileExists(dir_ / "damaged.rgz.temp"));

  ExpectOneLineError(Vaskpack({"rgz", "make", dir_ / "x.rgz", dir_ / "missing"}), 1,
                     "vaskpack: " + dir_ / "missing" + ": no such folder");
  // The refusal must not leave an output file, not even an empty one.
  EXPECT_FALSE(FileExists(dir_ / "x.rgz"));

  // On Windows a backslash separates folders, so no file there can have this name. In a patch it
  // does the same: a\b.txt would come back as b.txt in a folder a.
  if (test::kAnyFileName) {
    dir_.Write("odd/a\\b.txt", "a backslash in a file name");
    ExpectOneLineError(
        Vaskpack({"rgz", "make", dir_ / "x.rgz", dir_ / "odd"}), 1,
        "vaskpack: " + dir_ / "odd/a\\b.txt" + ": a name with a backslash cannot go into a patch");
    EXPECT_FALSE(FileExists(dir_ / "x.rgz"));
  }

  // The path in the patch has 200 + 1 + 60 = 261 bytes, over the limit of 254, while each part is
  // short enough for common file systems. The folder's own name would fit, so it is the file's
  // name that is refused.
  dir_.Write("long/" + std::string(200, 'a') + "/" + std::string(60, 'b'), "x");
  const ToolRun too_long = Vaskpack({"rgz", "make", dir_ / "x.rgz", dir_ / "long"});
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_NE(too_long.err.find("the name is longer than 254 bytes"), std::string::npos)
      << too_long.err;
  EXPECT_FALSE(FileExists(dir_ / "x.rgz"));
  // By now make may have begun its work, so neither the patch nor the .content file may remain.
  EXPECT_FALSE(FileExists(dir_ / "x.rgz.content"));
}

// Too few words, too many and an unknown command all exit with 2, print the usage to the error
// output and leave the normal output empty.
TEST_F(VaskpackRgzTest, UsageErrors) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"rgz"},
                                             {"rgz", "frob"},
                                             {"rgz", "list"},
                                             {"rgz", "list", "a", "b"},
                                             {"rgz", "make", "out.rgz"},
                                             {"rgz", "make", "out.rgz", "dir", "more"}}) {
    const ToolRun run = Vaskpack(words);
    EXPECT_EQ(run.exit_code, 2) << words.size();
    EXPECT_EQ(run.out, "");
    // 16 is the length of "usage: vaskpack " with its closing blank. The rest of the line differs
    // between commands.
    EXPECT_EQ(run.err.substr(0, 16), "usage: vaskpack ");
  }
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
