// The Linux vaskpack brands the Windows patcher exactly as vaskpack.exe
// does, and what it writes can be signed with osslsigncode and still runs
// with its configuration under Wine. Needs the Windows build:
// VASK_WINDOWS_BUILD_DIR names its folder (scripts/test.sh sets it, with a
// Wine prefix, when build/windows holds the programs); skipped without.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "startup/cli_fixture.h"
#include "support/case_name.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "vaskpack/pe_resources.h"

namespace vask {
namespace {

const std::string kIcon = std::string(VASK_SOURCE_DIR) + "/packaging/icon/vaskpatcher.ico";
constexpr char kWine[] = "/usr/bin/wine";

std::string WindowsBuild() {
  const char* dir = std::getenv("VASK_WINDOWS_BUILD_DIR");
  return dir != nullptr ? std::string(dir) + "/" : std::string();
}

// The name a Windows program under Wine gives the Linux file `path`.
std::string WinePath(const std::string& path) { return "Z:" + path; }

struct BrandingCase {
  std::string name;
  std::vector<std::string> options;
};

class WindowsProgramFromLinuxIntegrationTest : public test::CliFixture,
                                               public testing::WithParamInterface<BrandingCase> {
 protected:
  void SetUp() override {
    test::CliFixture::SetUp();
    build_ = WindowsBuild();
    if (build_.empty()) GTEST_SKIP() << "VASK_WINDOWS_BUILD_DIR names no Windows build";
  }

  // `vaskpack embed PROGRAM ARCHIVE OUT OPTIONS...`, the Linux build or the
  // Windows one under Wine.
  test::ToolRun Embed(bool windows, const std::string& program, const std::string& archive,
                      const std::string& out, const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"embed", program, archive, out};
    if (windows) {
      args = {build_ + "vaskpack.exe", "embed", WinePath(program), WinePath(archive),
              WinePath(out)};
    }
    args.insert(args.end(), options.begin(), options.end());
    if (!windows) return test::RunTool(VASKPACK_PATH, args, scratch_);
    // Wine decodes the command line by the locale's character set; one it
    // does not have installed (the fixture's en_US.UTF-8 may be missing)
    // would garble the operator's "ü" before vaskpack.exe sees it.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    test::ToolRun run = test::RunTool(kWine, args, scratch_);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    return run;
  }

  std::string build_;
};

TEST_P(WindowsProgramFromLinuxIntegrationTest, BothBuildsWriteTheSameBytes) {
  WriteArchive("skin.conf", {{"config.ini", "[Config:Main]\nName='x'\n"}});
  const std::string program = build_ + "vaskpatcher-cli.exe";
  const test::ToolRun linux_run =
      Embed(false, program, scratch_ / "skin.conf", scratch_ / "linux.exe", GetParam().options);
  ASSERT_EQ(linux_run.exit_code, 0) << linux_run.err;
  const test::ToolRun windows_run =
      Embed(true, program, scratch_ / "skin.conf", scratch_ / "windows.exe", GetParam().options);
  ASSERT_EQ(windows_run.exit_code, 0) << windows_run.err;
  const std::string written = scratch_.Read("linux.exe");
  EXPECT_TRUE(written == scratch_.Read("windows.exe")) << "the two builds differ";

  // The editor's own reader and binutils' both see the resources.
  auto pe = pack::PeFile::Parse(written);
  ASSERT_TRUE(pe.ok()) << pe.message();
  const pack::ResourceEntry* config = pe->FindResource(pack::ResourceId::Number(pack::kRtRcdata),
                                                       pack::ResourceId::Text(u"config"), 0);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->data, scratch_.Read("skin.conf"));
  const test::ToolRun objdump = test::RunTool("/usr/bin/x86_64-w64-mingw32-objdump",
                                              {"-p", scratch_ / "linux.exe"}, scratch_);
  ASSERT_EQ(objdump.exit_code, 0) << objdump.err;
  EXPECT_NE(objdump.out.find("The .rsrc Resource Directory section"), std::string::npos);
  EXPECT_NE(objdump.out.find("Leaf: Addr"), std::string::npos) << "an empty resource directory";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsProgramFromLinuxIntegrationTest,
                         testing::Values(BrandingCase{"ConfigurationOnly", {}},
                                         BrandingCase{
                                             "Branded",
                                             {"--icon", kIcon, "--product-name", "Mein Server",
                                              "--description", "Patcher f\xC3\xBCr Mein Server"}}),
                         test::CaseName());

// --- Signing after embedding. ---

class SignedProgramFromLinuxIntegrationTest : public test::CliFixture {
 protected:
  void SetUp() override {
    test::CliFixture::SetUp();
    build_ = WindowsBuild();
    if (build_.empty()) GTEST_SKIP() << "VASK_WINDOWS_BUILD_DIR names no Windows build";
  }

  test::ToolRun Run(const std::string& program, const std::vector<std::string>& args) const {
    return test::RunTool(program, args, scratch_);
  }

  std::string build_;
};

TEST_F(SignedProgramFromLinuxIntegrationTest, SignedProgramsKeepTheirConfiguration) {
  test::TempDir server_root;
  server_root.Write("remote.ini", "[Main]\nallow=false\nForce_Start=true\n");
  test::HttpTestServer server(server_root.path());
  ASSERT_TRUE(server.ok()) << server.error();
  WriteArchive("skin.conf", {{"config.ini", test::MainSection(server.url())}});
  const test::ToolRun key =
      Run("/usr/bin/openssl",
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=test",
           "-keyout", scratch_ / "key.pem", "-out", scratch_ / "cert.pem"});
  ASSERT_EQ(key.exit_code, 0) << key.err;

  const std::vector<std::string> branding = {"--icon", kIcon, "--product-name", "Mein Server"};
  for (const std::string name : {"vaskpatcher-cli.exe", "vaskpatcher.exe"}) {
    std::vector<std::string> args = {"embed", build_ + name, scratch_ / "skin.conf",
                                     scratch_ / ("branded-" + name)};
    args.insert(args.end(), branding.begin(), branding.end());
    const test::ToolRun embed = Run(VASKPACK_PATH, args);
    ASSERT_EQ(embed.exit_code, 0) << embed.err;
    const test::ToolRun sign =
        Run("/usr/bin/osslsigncode",
            {"sign", "-certs", scratch_ / "cert.pem", "-key", scratch_ / "key.pem", "-in",
             scratch_ / ("branded-" + name), "-out", scratch_ / ("signed-" + name)});
    ASSERT_EQ(sign.exit_code, 0) << sign.out << sign.err;
    const test::ToolRun verify =
        Run("/usr/bin/osslsigncode",
            {"verify", "-CAfile", scratch_ / "cert.pem", "-in", scratch_ / ("signed-" + name)});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    // Embedding into the signed program again drops the signature, which no
    // longer fits, and writes what embedding into the unsigned one wrote.
    args[1] = scratch_ / ("signed-" + name);
    args[3] = scratch_ / ("again-" + name);
    const test::ToolRun again = Run(VASKPACK_PATH, args);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(scratch_.Read("again-" + name) == scratch_.Read("branded-" + name)) << name;

    // The Windows side finds the configuration in the signed program: the
    // resource, not the certificate behind it.
    ::setenv("VASK_ARCHIVE_OF", WinePath(scratch_ / ("signed-" + name)).c_str(), 1);
    const test::ToolRun found =
        Run(kWine, {build_ + "tests/vaskcore_tests.exe", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=DISABLED_EmbeddedArchiveOf.PrintsItsConfigIni"});
    ::unsetenv("VASK_ARCHIVE_OF");
    EXPECT_EQ(found.exit_code, 0) << found.out;
    EXPECT_NE(found.out.find("config.ini=[Config:Main]"), std::string::npos) << found.out;
  }

  // The signed console patcher runs with the configuration it carries.
  const test::ToolRun run = Run(
      kWine, {scratch_ / "signed-vaskpatcher-cli.exe", "--client-dir", WinePath(client_.path())});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(test::Lines(run.out), (std::vector<std::string>{"Getting info", "Done"}));
}

}  // namespace
}  // namespace vask
#endif
