// Runs the real `vaskpack conf` on archives in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/stream.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

// Each test gets a temporary folder of its own, which holds its archives and also serves RunTool
// as scratch space. On Windows the captured output files therefore lie directly in dir_, and the
// trees to be packed are kept below it in skin/, where those files cannot slip into an archive.
class VaskpackConfTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }

  // Writes an archive with the library's own writer, so that tests of get and the error cases do
  // not depend on `conf build`. Returns the full path, ready to be passed to the tool.
  std::string WriteArchive(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& members) {
    ConfArchiveWriter writer;
    for (const auto& [member, bytes] : members) writer.Add(member, bytes);
    MemoryStream archive;
    EXPECT_TRUE(writer.WriteTo(archive).ok());
    dir_.Write(name, archive.data());
    return dir_ / name;
  }

  test::TempDir dir_;
};

TEST_F(VaskpackConfTest, BuildsListsAndGetsExactBytes) {
  // The image bytes are given with their length, 9, because they contain zeros that would
  // otherwise end the string. They also hold a line break and \x1A, which text mode on Windows
  // would change or take for the end of the file.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.ini", "[Main]\r\nTitle = \"Vask\"\r\n"},
      {"images/bg.jpg", std::string("\xFF\xD8\0\0\r\n\x1A\xFF\xD9", 9)},
      {"Languages/Default.ini", "[Language]\n"},
      {"Scripts/main.js", std::string(100000, ';')},
      {"empty.txt", ""},
  };
  for (const auto& [name, bytes] : files) dir_.Write("skin/" + name, bytes);
  const std::string archive = dir_ / "out.conf";

  const ToolRun build = Vaskpack({"conf", "build", dir_ / "skin", archive});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.out, "");
  EXPECT_EQ(build.err, "");

  // The tree walked in name order; the listing in table order.
  TConfStream conf;
  // The archive is read back through the library to learn the table order and the compressed
  // lengths, which the test cannot know beforehand.
  MemoryStream bytes(dir_.Read("out.conf"));
  ASSERT_TRUE(conf.Load(bytes)) << conf.LastError();
  std::string expected_list;
  std::vector<std::string> names;
  for (const TConfFile& file : conf.Files()) {
    names.push_back(file.Name);
    // One line per member: name, compressed length and real length, with tabs between them.
    expected_list += file.Name + "\t" + std::to_string(file.Compressed_Len) + "\t" +
                     std::to_string(file.RealLen) + "\n";
  }
  // The order is by byte value, not alphabetical without regard to case: L (76) and S (83) come
  // before c (99), e and i.
  EXPECT_EQ(names, (std::vector<std::string>{"Languages/Default.ini", "Scripts/main.js",
                                             "config.ini", "empty.txt", "images/bg.jpg"}));
  const ToolRun list = Vaskpack({"conf", "list", archive});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, expected_list);
  // The expected list was derived from the archive itself, so these two checks tie it to the
  // input: a known name, and the 100000 bytes of Scripts/main.js.
  EXPECT_NE(list.out.find("images/bg.jpg\t"), std::string::npos);
  EXPECT_NE(list.out.find("\t100000\n"), std::string::npos);

  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const ToolRun get = Vaskpack({"conf", "get", archive, name});
    ASSERT_EQ(get.exit_code, 0) << get.err;
    // Not EXPECT_EQ, which would print up to 100000 bytes on a mismatch.
    EXPECT_TRUE(get.out == content);
    EXPECT_EQ(get.err, "");
  }
  // A name with a backslash finds the member stored with a forward slash.
  const ToolRun backslash = Vaskpack({"conf", "get", archive, "Languages\\Default.ini"});
  EXPECT_EQ(backslash.exit_code, 0) << backslash.err;
  EXPECT_EQ(backslash.out, "[Language]\n");
}

TEST_F(VaskpackConfTest, BuildOfEmptyFolderListsNothing) {
  // The folder holds a single file of no bytes, which is packed and listed like any other.
  dir_.Write("skin/.keep", "");
  const std::string archive = dir_ / "out.conf";
  ASSERT_EQ(Vaskpack({"conf", "build", dir_ / "skin", archive}).exit_code, 0);
  const ToolRun list = Vaskpack({"conf", "list", archive});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // No input still makes a zlib stream of 8 bytes: 2 of header, 2 for an empty deflate block and 4
  // of checksum. The real length is 0.
  EXPECT_EQ(list.out, ".keep\t8\t0\n");
}

TEST_F(VaskpackConfTest, GetServesMembersOnlyNeverLooseFiles) {
  const std::string archive = WriteArchive("a.conf", {{"config.ini", "member"}});
  // The file really exists, so the error below shows that get did not fall back to the disk.
  dir_.Write("loose.txt", "loose");
  // An absolute name would be a loose file to the patcher.
  const ToolRun run = Vaskpack({"conf", "get", archive, dir_ / "loose.txt"});
  ExpectOneLineError(run, 1,
                     "vaskpack: " + archive + ": no member \"" + (dir_ / "loose.txt") + "\"");
  // Member names are matched with regard to case.
  const ToolRun other_case = Vaskpack({"conf", "get", archive, "CONFIG.INI"});
  ExpectOneLineError(other_case, 1, "vaskpack: " + archive + ": no member \"CONFIG.INI\"");
}

TEST_F(VaskpackConfTest, ReportsDamagedArchives) {
  std::string damaged_table;
  std::string damaged_member;
  {
    // One good archive gives both damaged copies, each with a single byte changed. The byte near
    // the end falls in the member table, the one at offset 20 in the compressed data of
    // config.ini.
    ConfArchiveWriter writer;
    writer.Add("config.ini", std::string(200, 'c'));
    MemoryStream archive;
    ASSERT_TRUE(writer.WriteTo(archive).ok());
    damaged_table = archive.data();
    damaged_table[damaged_table.size() - 6] ^= 0x55;
    damaged_member = archive.data();
    damaged_member[20] ^= 0x55;
  }
  dir_.Write("table.conf", damaged_table);
  dir_.Write("member.conf", damaged_member);
  dir_.Write("empty.conf", "");
  // The length, 19, keeps the zero byte and what follows it in the string. The third letter is
  // what differs from an ELY archive.
  dir_.Write("magic.conf", std::string("ELZ\0 not an archive", 19));
  const std::string table = dir_ / "table.conf";
  const std::string member = dir_ / "member.conf";
  const std::string empty = dir_ / "empty.conf";
  const std::string magic = dir_ / "magic.conf";

  ExpectOneLineError(Vaskpack({"conf", "list", table}), 1,
                     "vaskpack: " + table + ": member table is not a valid zlib stream");
  // The table of this copy is intact, so the member is found and the damage shows only when its
  // data is unpacked.
  ExpectOneLineError(Vaskpack({"conf", "get", member, "config.ini"}), 1,
                     "vaskpack: " + member + ": member \"config.ini\" is not a valid zlib stream");
  ExpectOneLineError(Vaskpack({"conf", "list", magic}), 1,
                     "vaskpack: " + magic + ": not an ELY archive");
  // Reading never turns an empty file into an archive.
  ExpectOneLineError(Vaskpack({"conf", "list", empty}), 1,
                     "vaskpack: " + empty + ": the archive is empty and cannot be written");
  EXPECT_EQ(dir_.Read("empty.conf"), "");
}

TEST_F(VaskpackConfTest, FailuresAndUsageErrors) {
  const std::string archive = WriteArchive("a.conf", {{"config.ini", "x"}});
  const std::string missing = dir_ / "missing";
  // One wrong call of the tool, with the exit code and the error line it must give. Exit code 2
  // stands for wrong usage, 1 for a correct call that could not be carried out.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string error_line;
    bool system_words = false;  // the system's own words follow error_line
  };
  // Shown when the word after conf is absent or unknown. With a known one but the wrong number of
  // arguments, only the usage of that command is expected.
  const std::string conf_usage =
      "usage: vaskpack conf build DIR OUT | conf list ARCHIVE | conf get ARCHIVE NAME";
  const std::vector<Case> cases = {
      {"ConfAlone", {"conf"}, 2, conf_usage},
      {"UnknownConfCommand", {"conf", "zip", archive}, 2, conf_usage},
      {"BuildOneArgument", {"conf", "build", dir_.path()}, 2, "usage: vaskpack conf build DIR OUT"},
      {"ListTwoArguments",
       {"conf", "list", archive, archive},
       2,
       "usage: vaskpack conf list ARCHIVE"},
      {"GetWithoutName", {"conf", "get", archive}, 2, "usage: vaskpack conf get ARCHIVE NAME"},
      {"BuildMissingFolder",
       {"conf", "build", missing, dir_ / "out.conf"},
       1,
       "vaskpack: " + missing + ": no such folder"},
      {"ListMissingArchive",
       {"conf", "list", missing},
       1,
       "vaskpack: cannot open " + missing + ": ",
       true},
      {"GetMissingArchive",
       {"conf", "get", missing, "config.ini"},
       1,
       "vaskpack: cannot open " + missing + ": ",
       true},
      {"GetMissingMember",
       {"conf", "get", archive, "images/bg.jpg"},
       1,
       "vaskpack: " + archive + ": no member \"images/bg.jpg\""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The system's wording differs between platforms, so these rows give only the part of the line
    // that comes from the tool.
    if (row.system_words) {
      test::ExpectOneLineErrorFromSystem(Vaskpack(row.args), row.exit_code, row.error_line);
    } else {
      ExpectOneLineError(Vaskpack(row.args), row.exit_code, row.error_line);
    }
  }
  // Without a known command: the usage of every command family, on one line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"frobnicate", "x"}}) {
    const ToolRun run = Vaskpack(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 matches only at the start, so nothing may be printed before the usage.
    EXPECT_EQ(run.err.rfind("usage: vaskpack ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("conf build DIR OUT"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
