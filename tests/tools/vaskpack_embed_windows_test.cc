// `vaskpack.exe embed` with the operator's branding, read back by Windows
// itself: the resources through FindResource, the version strings through
// VerQueryValue, and the branded patcher run against the HTTP test server
// with the configuration it carries.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "platform/byte_order.h"
#include "platform/embedded_archive.h"
#include "platform/file.h"
#include "platform/stream.h"
#include "startup/cli_fixture.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

const std::string kIcon = std::string(VASK_SOURCE_DIR) + "/packaging/icon/vaskpatcher.ico";
// The operator's text as Windows hands it to the tool: in the ANSI code
// page, 1252 under Wine here.
constexpr char kDescriptionAnsi[] = "Patcher f\xFCr Mein Server";
constexpr wchar_t kDescription[] = L"Patcher f\u00FCr Mein Server";

std::wstring Wide(const std::string& path) {
  std::wstring wide(path.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// A resource's bytes, or nothing.
std::string ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  const HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return std::string();
  const HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::string();
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  auto* out = reinterpret_cast<std::wstring*>(found);
  *out = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name)) : name;
  return FALSE;
}

std::wstring VersionValue(const std::string& path, const std::wstring& key) {
  const std::wstring wide = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return L"(no VERSIONINFO)";
  std::vector<char> info(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) return L"(unreadable)";
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    return L"(no translation)";
  }
  wchar_t table[64];
  swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", LoadLE16(value),
           LoadLE16(static_cast<char*>(value) + 2));
  if (!VerQueryValueW(info.data(), (table + key).c_str(), &value, &length)) return L"(none)";
  return std::wstring(static_cast<const wchar_t*>(value));
}

// For the Linux side's tests of signed programs: run only when asked for by
// name, prints the config.ini of the archive in the program that
// VASK_ARCHIVE_OF names, found as the patcher finds it.
TEST(DISABLED_EmbeddedArchiveOf, PrintsItsConfigIni) {
  const char* path = std::getenv("VASK_ARCHIVE_OF");
  ASSERT_NE(path, nullptr);
  std::unique_ptr<Stream> stream = OpenEmbeddedArchive(path);
  ASSERT_NE(stream, nullptr) << path;
  TConfStream archive;
  ASSERT_TRUE(archive.Load(*stream)) << archive.LastError();
  MemoryStream member;
  ASSERT_TRUE(archive.Get("config.ini", member)) << archive.LastError();
  std::printf("config.ini=%s\n", member.data().c_str());
}

class BrandedProgramThreadedIntegrationTest : public test::CliFixture {};

TEST_F(BrandedProgramThreadedIntegrationTest, CarriesIconNamesAndConfigurationAndRuns) {
  test::TempDir server_root;
  server_root.Write("remote.ini", "[Main]\nallow=false\nForce_Start=true\n");
  test::HttpTestServer server(server_root.path());
  ASSERT_TRUE(server.ok()) << server.error();
  WriteArchive("skin.conf", {{"config.ini", test::MainSection(server.url())}});
  const std::string program = scratch_ / "Mein Server.exe";
  const test::ToolRun embed =
      test::RunTool(VASKPACK_PATH,
                    {"embed", VASKPATCHER_CLI_PATH, scratch_ / "skin.conf", program, "--icon",
                     kIcon, "--product-name", "Mein Server", "--description", kDescriptionAnsi},
                    scratch_);
  ASSERT_EQ(embed.exit_code, 0) << embed.err;
  EXPECT_EQ(embed.out + embed.err, "");

  const HMODULE module = LoadLibraryExW(Wide(program).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(ResourceBytes(module, L"config", MAKEINTRESOURCEW(10)), scratch_.Read("skin.conf"));
  std::wstring group_name;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), FirstName,
                     reinterpret_cast<LONG_PTR>(&group_name));
  ASSERT_FALSE(group_name.empty());
  const std::string group =
      ResourceBytes(module,
                    group_name[0] == L'#' ? MAKEINTRESOURCEW(std::stoi(group_name.substr(1)))
                                          : group_name.c_str(),
                    MAKEINTRESOURCEW(14));
  auto ico = ReadWholeFile(kIcon);
  ASSERT_TRUE(ico.ok()) << ico.message();
  // Every image of the .ico, in its order, with its size and its bytes.
  ASSERT_GE(group.size(), 6u);
  const size_t count = LoadLE16(ico->data() + 4);
  ASSERT_EQ(LoadLE16(group.data() + 4), count);
  ASSERT_EQ(group.size(), 6 + 14 * count);
  for (size_t i = 0; i < count; ++i) {
    const char* from = ico->data() + 6 + 16 * i;
    const char* entry = group.data() + 6 + 14 * i;
    EXPECT_EQ(std::string(entry, 12), std::string(from, 12)) << "image " << i;
    const std::string image =
        ResourceBytes(module, MAKEINTRESOURCEW(LoadLE16(entry + 12)), MAKEINTRESOURCEW(3));
    EXPECT_EQ(image, ico->substr(LoadLE32(from + 12), LoadLE32(from + 8))) << "image " << i;
  }
  // The window's icon as the loader finds it.
  EXPECT_NE(LoadImageW(module,
                       group_name[0] == L'#' ? MAKEINTRESOURCEW(std::stoi(group_name.substr(1)))
                                             : group_name.c_str(),
                       IMAGE_ICON, 32, 32, 0),
            nullptr);
  FreeLibrary(module);

  EXPECT_EQ(VersionValue(program, L"ProductName"), L"Mein Server");
  EXPECT_EQ(VersionValue(program, L"FileDescription"), kDescription);
  // What the build gave the program stays: its version, and its manifest,
  // read by the system's own activation context.
  EXPECT_EQ(VersionValue(program, L"FileVersion"), Wide(VASK_PROJECT_VERSION));
  const std::wstring source = Wide(program);
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = source.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest is gone: error " << GetLastError();
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
  SIZE_T written = 0;
  EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run_level,
                           sizeof run_level, &written));
  EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  ReleaseActCtx(context);

  // The branded patcher runs with the configuration it carries.
  const test::ToolRun run = test::RunTool(program, {"--client-dir", client_.path()}, scratch_);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Getting info\nDone\n");
}

TEST_F(BrandedProgramThreadedIntegrationTest, EmbeddingAgainReplacesWhatTheFirstEmbedWrote) {
  WriteArchive("first.conf", {{"config.ini", "[Config:Main]\nName='first'\n"}});
  WriteArchive("second.conf", {{"config.ini", "[Config:Main]\nName='second'\n"}});
  const std::string once = scratch_ / "once.exe";
  const std::vector<std::vector<std::string>> runs = {
      {"embed", VASKPATCHER_CLI_PATH, scratch_ / "first.conf", once, "--icon", kIcon,
       "--product-name", "Eins"},
      {"embed", once, scratch_ / "second.conf", once, "--icon", kIcon, "--product-name", "Zwei"}};
  for (const std::vector<std::string>& args : runs) {
    const test::ToolRun run = test::RunTool(VASKPACK_PATH, args, scratch_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  auto first = ReadWholeFile(once);
  ASSERT_TRUE(first.ok());
  const test::ToolRun again = test::RunTool(VASKPACK_PATH, runs[1], scratch_);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(*ReadWholeFile(once), *first) << "the same inputs, the same bytes, no growth";
  EXPECT_EQ(VersionValue(once, L"ProductName"), L"Zwei");
  const HMODULE module = LoadLibraryExW(Wide(once).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ResourceBytes(module, L"config", MAKEINTRESOURCEW(10)), scratch_.Read("second.conf"));
  FreeLibrary(module);
}

}  // namespace
}  // namespace vask
#endif
