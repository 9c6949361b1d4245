// `vaskpack patch make|list|apply` run as a process: patches of every
// version built from a folder, listed, and applied to a client folder and
// to GRF archives; the failures an operator meets, each one line on stderr.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"
#include "storage/storage_vask.h"
#include "support/case_name.h"
#include "support/disk_full.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using Contents = std::map<std::string, std::string>;

// Packs a small fixed source tree into patches, then checks what the tool prints and what arrives
// in a client folder or archive. The fixture keeps source, client, finished patches and the tool's
// captured output in separate folders, so a stray file in one of them can be noticed. The
// library's own reader and writer step in where the tool is no help: to prepare a client archive,
// to write an entry name that leads out of the folder, or to find the byte to damage. Failed
// operations are expected to exit with 1 and misuse of the command line with 2.
const std::string kTool = VASKPACK_PATH;

// The same seed gives the same bytes, so a test can compare what was applied with what it packed.
// Such data does not compress, which keeps the patch about as large as its input.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

using test::ReadGrf;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline and yields no extra line for one at the end: "a\nb\n" gives two
  // lines. Empty output gives none, so an index needs a size check or output that is known to
  // exist.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class VaskpackPatchTest : public testing::Test {
 protected:
  // The files are written out of name order, with one capital letter and a nested folder, so that
  // the order in which `make` stores them can be tested.
  void SetUp() override {
    source_.Write("b.txt", "bee");
    source_.Write("A.txt", "upper");
    source_.Write("a/z.txt", "zed");
    source_.Write("a/sub/y.bin", noise_);
  }
  test::ToolRun Run(const std::vector<std::string>& args) {
    // The tool's output is captured in scratch_ and not in a folder under test; a test below
    // expects client_ to be entirely empty after a failed apply.
    return test::RunTool(kTool, args, scratch_);
  }
  // Builds a path and creates nothing, so it also serves for files that are meant to be missing.
  std::string Out(const std::string& name) const { return work_ / name; }

  // 100 * 1024 is the 102400 that the listing must show for a\sub\y.bin.
  const std::string noise_ = RandomBytes(100 * 1024, 5);
  test::TempDir source_;
  test::TempDir client_;
  test::TempDir work_;
  test::TempDir scratch_;
};

// The version is a string because it is passed unchanged to --version and compared with the
// printed text.
class VaskpackPatchVersionTest : public VaskpackPatchTest,
                                 public testing::WithParamInterface<std::string> {};

TEST_P(VaskpackPatchVersionTest, MakeListAndApplyToTheFolder) {
  const std::string patch = Out("p.vpf");
  const test::ToolRun made =
      Run({"patch", "make", patch, source_.path(), "--version", GetParam(), "--to-folder"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");

  const test::ToolRun listed = Run({"patch", "list", patch});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> lines = Lines(listed.out);
  // One summary line and one line for each of the four files.
  ASSERT_EQ(lines.size(), 5u) << listed.out;
  EXPECT_EQ(lines[0], "version " + GetParam() + ", 4 entries, into the client folder");
  std::vector<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("add\t", 0), 0u) << lines[i];
    // The name lies between the "add" column and the next tab. In "add\tA.txt\t5" the search from
    // 4 finds the tab at 9, and substr(4, 5) is "A.txt".
    names.push_back(lines[i].substr(4, lines[i].find('\t', 4) - 4));
  }
  // Compared as bytes, a capital stands before the small letters, so A.txt comes first, and the
  // contents of folder a come before b.txt.
  if (GetParam() != "48") {
    // Each folder in name order, as bytes; the table of version 48 has an
    // order of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a\\sub\\y.bin", "a\\z.txt", "b.txt"}));
  }
  EXPECT_NE(listed.out.find("a\\sub\\y.bin\t102400\t"), std::string::npos);

  const test::ToolRun applied = Run({"patch", "apply", patch, client_.path()});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(client_.Read("A.txt"), "upper");
  EXPECT_EQ(client_.Read("b.txt"), "bee");
  EXPECT_EQ(client_.Read("a/z.txt"), "zed");
  EXPECT_EQ(client_.Read("a/sub/y.bin"), noise_);
}

INSTANTIATE_TEST_SUITE_P(Versions, VaskpackPatchVersionTest,
                         testing::Values("48", "33", "32", "16"),
                         [](const testing::TestParamInfo<std::string>& row) {
                           // A googletest name may hold just letters, digits and underscores; the
                           // prefix turns the bare number into a readable name such as v48.
                           return "v" + row.param;
                         });

TEST_F(VaskpackPatchTest, NamedArchiveWithDeletes) {
  {
    // The block closes the archive before the tool opens the same file to apply the patch.
    TStorageGRF grf;
    ASSERT_TRUE(grf.Open(client_ / "data.grf"));
    MemoryStream old("old"), kept("kept");
    ASSERT_TRUE(grf.Add("old.txt", old));
    ASSERT_TRUE(grf.Add("kept.txt", kept));
    ASSERT_TRUE(grf.Save());
  }
  const std::string patch = Out("g.vpf");
  // old.txt is in the archive and gone.txt is not. The apply below must succeed all the same:
  // deleting a name that is not there is no error.
  ASSERT_EQ(Run({"patch", "make", patch, source_.path(), "--target-grf", "data.grf", "--delete",
                 "old.txt", "gone.txt", "--version", "33"})
                .exit_code,
            0);
  const test::ToolRun listed = Run({"patch", "list", patch});
  const std::vector<std::string> lines = Lines(listed.out);
  // One summary line, two deletes and four added files. The deletes come first, in the order of
  // the command line.
  ASSERT_EQ(lines.size(), 7u) << listed.out;
  EXPECT_EQ(lines[0], "version 33, 6 entries, into the GRF archive data.grf");
  EXPECT_EQ(lines[1], "delete\told.txt");
  EXPECT_EQ(lines[2], "delete\tgone.txt");

  ASSERT_EQ(Run({"patch", "apply", patch, client_.path()}).exit_code, 0);
  // kept.txt is in neither list and has to survive, which shows that applying merges into the
  // archive and does not replace it.
  EXPECT_EQ(ReadGrf(client_ / "data.grf"), (Contents{{"kept.txt", "kept"},
                                                     {"A.txt", "upper"},
                                                     {"b.txt", "bee"},
                                                     {"a\\z.txt", "zed"},
                                                     {"a\\sub\\y.bin", noise_}}));
}

TEST_F(VaskpackPatchTest, DefaultArchiveComesFromTheCommandLine) {
  const std::string patch = Out("d.vpf");
  ASSERT_EQ(Run({"patch", "make", patch, source_.path()}).exit_code, 0);
  EXPECT_EQ(Lines(Run({"patch", "list", patch}).out)[0],
            "version 48, 4 entries, into the default GRF archive");

  // The patch names no archive of its own, so without --default-grf there is nothing to open and
  // the apply fails.
  const test::ToolRun without = Run({"patch", "apply", patch, client_.path()});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_EQ(without.err.rfind("vaskpack: Cannot open " + client_.path(), 0), 0u) << without.err;

  ASSERT_EQ(Run({"patch", "apply", patch, client_.path(), "--default-grf", "main.grf"}).exit_code,
            0);
  // main.grf did not exist before, so the apply had to create it, and it holds the four source
  // files and nothing else.
  EXPECT_EQ(ReadGrf(client_ / "main.grf").size(), 4u);
}

TEST_F(VaskpackPatchTest, ApplyPrintsWhatThePlayerWouldSee) {
  const std::string unsafe = Out("unsafe.vpf");
  {
    // The patch is written with the library, which accepts the name, while `make` turns down names
    // that lead to a parent folder. This way the refusal by `apply` is tested on its own.
    auto writer = TVaskWriter::Create(unsafe, 48, dtFile, "");
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Add("..\\escaped.txt", "x"));
    ASSERT_TRUE((*writer)->Finish());
  }
  test::ExpectOneLineError(Run({"patch", "apply", unsafe, client_.path()}), 1,
                           "vaskpack: ..\\escaped.txt is an invalid file (entry "
                           "\"..\\escaped.txt\": leads to a parent folder)");
  EXPECT_FALSE(FileExists(client_ / "../escaped.txt"));

  const std::string damaged = Out("damaged.vpf");
  ASSERT_EQ(Run({"patch", "make", damaged, source_.path(), "--to-folder"}).exit_code, 0);
  std::string bytes = *ReadWholeFile(damaged);
  // Two missing bytes at the end are enough: both apply and list must call the patch corrupted and
  // not work with the part that is left.
  bytes.resize(bytes.size() - 2);
  ASSERT_TRUE(WriteWholeFile(damaged, bytes));
  test::ExpectOneLineError(Run({"patch", "apply", damaged, client_.path()}), 1,
                           "vaskpack: " + damaged + " is corrupted");
  test::ExpectOneLineError(Run({"patch", "list", damaged}), 1,
                           "vaskpack: " + damaged + " is corrupted");

  const std::string missing = Out("missing.vpf");
  test::ExpectOneLineError(Run({"patch", "apply", missing, client_.path()}), 1,
                           "vaskpack: " + missing + " not found!");
  const std::string text = Out("text.vpf");
  ASSERT_TRUE(WriteWholeFile(text, "not a patch"));
  test::ExpectOneLineError(Run({"patch", "list", text}), 1,
                           "vaskpack: " + text + " is an invalid file");
}

TEST_F(VaskpackPatchTest, MakeRefusesWhatThePatcherWouldRefuse) {
  const std::string patch = Out("p.vpf");
  // A device name to delete, everywhere; as a file, where a file may be
  // named so.
  test::ExpectOneLineError(
      Run({"patch", "make", patch, source_.path(), "--to-folder", "--delete", "data\\con.txt"}), 1,
      "vaskpack: entry \"data\\con.txt\": names a device: the patcher would refuse the patch");
  EXPECT_FALSE(FileExists(patch));
  // Into an archive a device name is just a name.
  const auto deleting = Run({"patch", "make", patch, source_.path(), "--delete", "data\\con.txt"});
  EXPECT_EQ(deleting.exit_code, 0) << deleting.err;
  // Removed so that the later checks for an absent patch say something about the refused commands
  // and not about this one.
  ASSERT_TRUE(DeleteFile(patch));
  // Some systems do not allow a file to be called con.txt; the part that needs one on disk runs
  // just where any name can be created.
  if (test::kAnyFileName) {
    source_.Write("data/con.txt", "device");
    test::ExpectOneLineError(Run({"patch", "make", patch, source_.path(), "--to-folder"}), 1,
                             "vaskpack: " + source_.path() +
                                 ": entry \"data\\con.txt\": names a device: the patcher would "
                                 "refuse the patch");
    EXPECT_FALSE(FileExists(patch));
    const auto made = Run({"patch", "make", patch, source_.path()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_TRUE(FileExists(patch));
    ASSERT_TRUE(DeleteFile(patch));
    // The device file must leave the source folder again, so that the cases below are refused for
    // their own reason.
    ASSERT_TRUE(DeleteFile(source_ / "data/con.txt"));
  }

  test::ExpectOneLineError(
      Run({"patch", "make", patch, source_.path(), "--delete", "..\\x"}), 1,
      "vaskpack: entry \"..\\x\": leads to a parent folder: the patcher would refuse the patch");
  test::ExpectOneLineError(
      Run({"patch", "make", patch, source_.path(), "--target-grf", "C:\\data.grf"}), 1,
      "vaskpack: target archive \"C:\\data.grf\": has a drive prefix: the patcher would refuse "
      "the patch");
  test::ExpectOneLineError(
      Run({"patch", "make", patch, source_.path(), "--version", "32", "--delete", "x"}), 1,
      "vaskpack: a version 32 patch cannot delete files (versions 33 and 48 can)");
  test::ExpectOneLineError(
      Run({"patch", "make", patch, source_.path(), "--version", "16", "--target-grf", "d.grf"}), 1,
      "vaskpack: " + patch + ": a version 16 patch cannot name its target archive");
  // Covers the refusals since the last deletion together: none of them may leave a patch behind,
  // not even a partial one.
  EXPECT_FALSE(FileExists(patch));
}

// An operator's THOR patch, as every patcher of the field reads one: the
// field's signature and an integrity list, checked by verify and by apply.
TEST_F(VaskpackPatchTest, ThorPatchWithAnIntegrityListVerifiesUntilAByteChanges) {
  // An integrity list can cover the files as unpacked or as stored, and both kinds have to catch
  // the same changed byte. The second pass writes its patch over the damaged one from the first.
  for (const std::string cover : {"decompressed", "compressed"}) {
    SCOPED_TRACE(cover);
    const std::string patch = Out("0001.thor");
    const auto made = Run({"patch", "make", patch, source_.path(), "--to-folder", "--signature",
                           "thor", "--integrity", cover});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string bytes = *ReadWholeFile(patch);
    EXPECT_EQ(bytes.substr(0, 24), "ASSF (C) 2007 Aeomin DEV");
    const auto listed = Run({"patch", "list", patch});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The integrity list is itself an entry, so the listing has the summary, the four files and
    // data.integrity.
    EXPECT_EQ(Lines(listed.out).size(), 1u + 4 + 1) << listed.out;
    EXPECT_NE(listed.out.find("add\tdata.integrity\t"), std::string::npos);
    const auto verified = Run({"patch", "verify", patch});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");

    // One byte of b.txt's stored bytes, the last of its Adler-32.
    TStorageVask reader;
    ASSERT_TRUE(reader.Open(patch));
    // The entry is copied and not referred to, because it is used after the reader has been
    // closed.
    const TVaskEntry entry = *TStorageVask::Entry(reader.FileList.GetObject("b.txt"));
    // Closed before the patch is rewritten under the same name.
    reader.Close();
    // Offset counts from the start of the patch, so this is the last stored byte of b.txt.
    // Flipping one bit changes the byte whatever its value was, and the length stays the same.
    bytes[entry.Offset + entry.CompressedSize - 1] ^= 1;
    ASSERT_TRUE(WriteWholeFile(patch, bytes));
    const auto failed = Run({"patch", "verify", patch});
    EXPECT_EQ(failed.exit_code, 1);
    // The expected text stops right after "0x": the checksum that follows differs between the two
    // kinds of cover.
    EXPECT_EQ(failed.err.rfind("vaskpack: " + patch +
                                   ": b.txt is corrupted (b.txt does not match "
                                   "its integrity check (CRC-32 0x",
                               0),
              0u)
        << failed.err;
    const auto applied = Run({"patch", "apply", patch, client_.path()});
    EXPECT_EQ(applied.exit_code, 1);
    EXPECT_EQ(applied.err.rfind("vaskpack: " + patch + ": b.txt is corrupted", 0), 0u)
        << applied.err;
    // A.txt is intact, yet it must not be there either: the whole patch is checked before the
    // first file is written.
    EXPECT_TRUE(std::filesystem::is_empty(client_.path())) << "nothing of it applied";
  }
  // A patch without a list has nothing to fail.
  const std::string plain = Out("plain.vpf");
  ASSERT_EQ(Run({"patch", "make", plain, source_.path()}).exit_code, 0);
  EXPECT_EQ(Run({"patch", "verify", plain}).exit_code, 0);
  test::ExpectOneLineError(Run({"patch", "verify", Out("none.thor")}), 1,
                           "vaskpack: " + Out("none.thor") + " not found!");
}

TEST_F(VaskpackPatchTest, UsageErrors) {
  const std::string patch = Out("p.vpf");
  // The rows cover missing arguments, an option without its value, values outside the accepted set
  // such as version 40, two targets at once and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"patch"},
      {"patch", "unknown"},
      {"patch", "make", patch},
      {"patch", "make", patch, source_.path(), "--version", "40"},
      {"patch", "make", patch, source_.path(), "--version"},
      {"patch", "make", patch, source_.path(), "--target-grf", "a.grf", "--to-folder"},
      {"patch", "make", patch, source_.path(), "--delete"},
      {"patch", "make", patch, source_.path(), "--signature", "ostrel"},
      {"patch", "make", patch, source_.path(), "--integrity"},
      {"patch", "make", patch, source_.path(), "--integrity", "crc"},
      {"patch", "list"},
      {"patch", "verify"},
      {"patch", "verify", patch, patch},
      {"patch", "apply", patch},
      {"patch", "apply", patch, client_.path(), "--default-grf"},
      {"patch", "apply", patch, client_.path(), "--other", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string words;
    for (const std::string& arg : args) words += arg + " ";
    // The trace shows the joined words on a failure, since the rows have no names of their own.
    SCOPED_TRACE(words);
    const test::ToolRun run = Run(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("usage: vaskpack patch", 0), 0u) << run.err;
  }
  EXPECT_FALSE(FileExists(patch));
}

#if defined(__linux__)
TEST_F(VaskpackPatchTest, ApplyOnAFullDiskPrintsTheEntryAndTheReason) {
  const std::string patch = Out("big.vpf");
  {
    // Version 48 with an empty target name leaves the archive to --default-grf.
    auto writer = TVaskWriter::Create(patch, 48, dtGRF, "");
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Add("big.bin", RandomBytes(256 * 1024, 8)));
    ASSERT_TRUE((*writer)->Finish());
  }
  // Set after the patch is finished, as the patch is itself larger than 64 KiB. Reading it is
  // still possible, but the 256 KiB entry of random bytes cannot be written to the archive.
  test::DiskFullAt disk(64 * 1024);
  test::ExpectOneLineError(
      Run({"patch", "apply", patch, client_.path(), "--default-grf", "data.grf"}), 1,
      "vaskpack: Cannot open big.bin (" + client_ / "data.grf" + ": write error: File too large)");
}
#endif

TEST_F(VaskpackPatchTest, EveryTreeCommandRefusesFoldersNestedTooDeeply) {
  // The three commands that walk a tree walk it alike: 64 folders below DIR
  // go in, one more is refused, and nothing is written.
  std::string deep;
  for (int i = 0; i < 64; ++i) deep += "d/";
  test::TempDir tree;
  tree.Write(deep + "ok.txt", "deep but fine");
  // Cuts the trailing slash, because the message gives the folder without one: "x/d/d/" becomes
  // "x/d/d", to which "/d" is added for the folder that is refused.
  const std::string deepest = (tree / deep).substr(0, (tree / deep).size() - 1);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"conf", "build", tree.path(), Out("x.conf")},
                                             {"patch", "make", Out("x.patch"), tree.path()},
                                             {"rgz", "make", Out("x.rgz"), tree.path()}}) {
    SCOPED_TRACE(command[0]);
    // `conf build` takes the folder first and the output after it; the two `make` commands take
    // them the other way round.
    const std::string out = command[0] == "conf" ? command[3] : command[2];
    const test::ToolRun fine = Run(command);
    EXPECT_EQ(fine.exit_code, 0) << fine.err;
    // The first run succeeded and left its output. Without this, the check after the refused run
    // would find that file.
    DeleteFile(out);

    tree.Write(deep + "d/too-deep.txt", "one folder too many");
    test::ExpectOneLineError(Run(command), 1,
                             "vaskpack: folders nested too deeply at " + deepest + "/d");
    EXPECT_FALSE(FileExists(out));
    // Takes away the folder and its one file, hence 2, so that the next command starts again with
    // a tree of exactly 64 folders.
    ASSERT_TRUE(std::filesystem::remove_all(tree / (deep + "d")) == 2);
  }
}

}  // namespace
}  // namespace vask
