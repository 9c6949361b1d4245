// The configuration archive built into a Windows program: the RCDATA
// resource "config" first, an archive behind a trailer after it; written by
// WriteEmbeddedArchive and by `vaskpack.exe embed`, read back as the patcher
// reads it, also by a program in a folder whose name is not ASCII.
#include "platform/embedded_archive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/case_name.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

using Members = std::map<std::string, std::string>;

std::string ArchiveBytes(const Members& members) {
  ConfArchiveWriter writer;
  for (const auto& [name, bytes] : members) writer.Add(name, bytes);
  MemoryStream out;
  EXPECT_TRUE(writer.WriteTo(out).ok());
  return out.Take();
}

// Every member of the archive in `stream`, read as the patcher reads them;
// empty when there is none.
Members MembersOf(std::unique_ptr<Stream> stream) {
  Members members;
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

std::string FileBytes(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return std::string();
  std::string bytes(static_cast<size_t>((*file)->Size()), '\0');
  EXPECT_TRUE((*file)->ReadExact(bytes.data(), bytes.size())) << path;
  return bytes;
}

// `program` with `archive` and its trailer appended, as the Linux build
// carries it.
std::string WithTrailer(const std::string& program, const std::string& archive) {
  std::string bytes = program + archive;
  bytes.append(kEmbeddedTrailerMagic, sizeof kEmbeddedTrailerMagic);
  AppendLE64(bytes, program.size());
  AppendLE64(bytes, archive.size());
  return bytes;
}

const Members kFirst = {{"config.ini", "[Config:Main]\n"}, {"Languages/Default.ini", "[L]\n"}};
const Members kSecond = {{"config.ini", "[Config:Main]\nRootURL='x'\n"}};

class ConfigResourceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("program.exe", FileBytes(VASKPACK_PATH));
    dir_.Write("first.conf", ArchiveBytes(kFirst));
    dir_.Write("second.conf", ArchiveBytes(kSecond));
  }

  test::ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(dir_ / "program.exe", args, scratch_);
  }

  test::TempDir dir_;
  test::TempDir scratch_;
};

TEST_F(ConfigResourceTest, TheResourceIsFoundBeforeTheTrailer) {
  ASSERT_TRUE(
      WriteEmbeddedArchive(dir_ / "program.exe", dir_.Read("first.conf"), dir_ / "both.exe").ok());
  {
    auto file = FileStream::OpenRead(dir_ / "both.exe");
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(FindEmbeddedArchive(**file).has_value()) << "a resource, not a trailer";
  }
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "both.exe")), kFirst);

  dir_.Write("both.exe", WithTrailer(dir_.Read("both.exe"), dir_.Read("second.conf")));
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "both.exe")), kFirst);
  EXPECT_EQ(MembersOf(OpenAppendedArchive(dir_ / "both.exe")), kSecond);

  // Without the resource the trailer's archive is the one.
  dir_.Write("trailer.exe", WithTrailer(dir_.Read("program.exe"), dir_.Read("second.conf")));
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "trailer.exe")), kSecond);
  EXPECT_TRUE(MembersOf(OpenEmbeddedArchive(dir_ / "program.exe")).empty());
}

TEST_F(ConfigResourceTest, FilesThatAreNoProgramHaveOnlyTheirTrailer) {
  dir_.Write("plain", "program bytes");
  dir_.Write("plain-with-archive", WithTrailer("program bytes", dir_.Read("first.conf")));
  EXPECT_EQ(OpenEmbeddedArchive(dir_ / "plain"), nullptr);
  EXPECT_EQ(OpenEmbeddedArchive(dir_ / "missing.exe"), nullptr);
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "plain-with-archive")), kFirst);
}

TEST_F(ConfigResourceTest, VaskpackEmbedsAResourceAndTheProgramStillRuns) {
  test::ToolRun run =
      Vaskpack({"embed", dir_ / "program.exe", dir_ / "first.conf", dir_ / "once.exe"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "once.exe")), kFirst);
  EXPECT_TRUE(MembersOf(OpenEmbeddedArchive(dir_ / "program.exe")).empty())
      << "the input stays as it was";

  // Again, in place: the resource is replaced, not added to.
  run = Vaskpack({"embed", dir_ / "once.exe", dir_ / "second.conf", dir_ / "once.exe"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "once.exe")), kSecond);

  // The program with its resource is still the tool.
  run = test::RunTool(dir_ / "once.exe", {"conf", "list", dir_ / "first.conf"}, scratch_);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Languages/Default.ini"), std::string::npos) << run.out;
}

TEST_F(ConfigResourceTest, AProgramWithAnArchiveBehindATrailerGetsAResourceInstead) {
  dir_.Write("old.exe", WithTrailer(dir_.Read("program.exe"), dir_.Read("first.conf")));
  const test::ToolRun run =
      Vaskpack({"embed", dir_ / "old.exe", dir_ / "second.conf", dir_ / "new.exe"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(MembersOf(OpenEmbeddedArchive(dir_ / "new.exe")), kSecond);
  EXPECT_TRUE(MembersOf(OpenAppendedArchive(dir_ / "new.exe")).empty())
      << "the old archive is left out";
}

// --- A program that finds its own archive from a folder named in UTF-16. ---

constexpr char kRecordVariable[] = "VASK_OWN_ARCHIVE_RECORD";

// The child's side: run only when the parent asks for disabled tests by this
// name; writes down whether its own path names it and what config.ini its
// archive holds, found from the running program and from its path.
TEST(DISABLED_OwnArchiveChild, RecordsWhatItFinds) {
  const char* record = std::getenv(kRecordVariable);
  ASSERT_NE(record, nullptr);
  const std::string self = ExecutablePath();
  const Members own = MembersOf(OpenOwnEmbeddedArchive());
  const Members by_path = MembersOf(OpenEmbeddedArchive(self));
  const std::string text = std::string(FileExists(self) ? "found" : "missing") + "\n" +
                           (own.count("config.ini") ? own.at("config.ini") : "none") + "\n" +
                           (by_path.count("config.ini") ? by_path.at("config.ini") : "none");
  auto out = FileStream::Open(record, FileAccess::kWrite, FileShare::kExclusive,
                              FileCreate::kCreateAlways);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE((*out)->WriteAll(text));
}

struct OwnArchiveCase {
  std::string name;
  bool as_resource;
};

class OwnArchiveTest : public testing::TestWithParam<OwnArchiveCase> {};

TEST_P(OwnArchiveTest, FoundFromAFolderWithNonAsciiName) {
  const test::TempDir dir;
  const std::string archive = ArchiveBytes({{"config.ini", "[Config:Main]\nName='own'\n"}});
  const std::string self = ExecutablePath();
  if (GetParam().as_resource) {
    ASSERT_TRUE(WriteEmbeddedArchive(self, archive, dir / "patcher.exe").ok());
  } else {
    dir.Write("patcher.exe", WithTrailer(FileBytes(self), archive));
  }
  // "Jéu 中", which no single ANSI code page spells whole.
  const std::string folder = "J\xC3\xA9u \xE4\xB8\xAD";
  dir.Write(folder + "/patcher.exe", dir.Read("patcher.exe"));

  const std::wstring program =
      std::wstring(dir.path().begin(), dir.path().end()) + L"J\u00E9u \u4E2D\\patcher.exe";
  std::wstring line = L"\"" + program +
                      L"\" --gtest_also_run_disabled_tests "
                      L"--gtest_filter=DISABLED_OwnArchiveChild.RecordsWhatItFinds";
  SetEnvironmentVariableA(kRecordVariable, (dir / "record").c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child) != 0;
  SetEnvironmentVariableA(kRecordVariable, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u);
  const std::string config = "[Config:Main]\nName='own'\n";
  EXPECT_EQ(dir.Read("record"), "found\n" + config + "\n" + config);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnArchiveTest,
                         testing::Values(OwnArchiveCase{"Resource", true},
                                         OwnArchiveCase{"Trailer", false}),
                         test::CaseName());

}  // namespace
}  // namespace vask
