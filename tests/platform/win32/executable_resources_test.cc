// The resources of the built Windows programs, read back the way Windows
// reads them: the manifest through an activation context (the system's own
// parser, which refuses a manifest it cannot read), the version information
// through VerQueryValueW, and the icon group with the icons it points at.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/file.h"
#include "platform/locale.h"
#include "support/case_name.h"

namespace vask {
namespace {

struct Program {
  std::string name;
  std::string path;
  std::wstring description;
  bool window;  // the skinned window's build
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

const Program kPrograms[] = {
    {"vaskpatcher", VASKPATCHER_PATH, L"Vask Patcher", true},
    {"vaskpatcher_cli", VASKPATCHER_CLI_PATH, L"Vask Patcher (console)", false},
    {"vaskpack", VASKPACK_PATH, L"Vask Patcher operator's tool", false},
};

std::wstring Wide(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::wstring FileNameOf(const std::string& path) {
  const std::wstring wide = Wide(path);
  return wide.substr(wide.find_last_of(L"/\\") + 1);
}

struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// The program's resources without running any of its code.
Module LoadAsData(const std::string& path) {
  return Module(LoadLibraryExW(Wide(path).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::string ResourceBytes(HMODULE module, const wchar_t* type, WORD id) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return std::string();
  const HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  if (bytes == nullptr) return std::string();
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  // A numeric id, or a string name that cannot be one.
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(
      IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : ~ULONG_PTR{0});
  return TRUE;
}

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// The names of every resource of `type`, in the order the module lists them.
std::vector<ULONG_PTR> NamesOf(HMODULE module, const wchar_t* type) {
  std::vector<ULONG_PTR> names;
  EnumResourceNamesW(module, type, CollectName, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

struct ActCtxRelease {
  void operator()(HANDLE context) const { ReleaseActCtx(context); }
};
using ActCtx = std::unique_ptr<void, ActCtxRelease>;

ActCtx ManifestContext(const std::string& path) {
  const std::wstring source = Wide(path);
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = source.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&request);
  return ActCtx(context == INVALID_HANDLE_VALUE ? nullptr : context);
}

// What the manifest's <windowsSettings> says for `setting`, or "(none)".
std::wstring Setting(HANDLE context, const wchar_t* name_space, const wchar_t* setting) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, name_space, setting, value, std::size(value), &written)) {
    return L"(none)";
  }
  return value;
}

std::vector<std::byte> Query(HANDLE context, ULONG info_class, const void* subject = nullptr) {
  SIZE_T needed = 0;
  QueryActCtxW(0, context, const_cast<void*>(subject), info_class, nullptr, 0, &needed);
  std::vector<std::byte> buffer(needed);
  if (needed == 0 || !QueryActCtxW(0, context, const_cast<void*>(subject), info_class,
                                   buffer.data(), buffer.size(), &needed)) {
    return {};
  }
  return buffer;
}

template <class T>
T Read(const std::vector<std::byte>& bytes, size_t at = 0) {
  T value{};
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::wstring GuidText(const GUID& id) {
  wchar_t text[40] = {};
  std::swprintf(text, std::size(text), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// The resource types by number: this suite is built without UNICODE, where
// RT_MANIFEST and its kind are narrow.
const wchar_t* const kManifest = MAKEINTRESOURCEW(24);
const wchar_t* const kIcon = MAKEINTRESOURCEW(3);
const wchar_t* const kIconGroup = MAKEINTRESOURCEW(14);

constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
constexpr wchar_t kSettings2017[] = L"http://schemas.microsoft.com/SMI/2017/WindowsSettings";

class ExecutableResourcesTest : public testing::TestWithParam<Program> {};

TEST_P(ExecutableResourcesTest, OneManifestTheSystemReads) {
  const Program& program = GetParam();
  const Module module = LoadAsData(program.path);
  ASSERT_TRUE(module) << program.path << ": error " << GetLastError();
  // One manifest, in one language: the loader takes id 1 and nothing else
  // (a toolchain's default manifest would be a second one).
  EXPECT_EQ(NamesOf(module.get(), kManifest), std::vector<ULONG_PTR>{1});
  int languages = 0;
  EnumResourceLanguagesW(module.get(), kManifest, MAKEINTRESOURCEW(1), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, 1);

  const ActCtx context = ManifestContext(program.path);
  ASSERT_TRUE(context) << "the manifest is refused: error " << GetLastError();
  const auto run_level = Read<ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION>(
      Query(context.get(), RunlevelInformationInActivationContext));
  EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(run_level.UiAccess, 0u);
  EXPECT_EQ(Setting(context.get(), kSettings2016, L"longPathAware"), L"true");
}

// Windows 7, 8, 8.1 and 10/11, each by the identifier Windows knows it by.
TEST_P(ExecutableResourcesTest, SupportedSystems) {
  const ActCtx context = ManifestContext(GetParam().path);
  ASSERT_TRUE(context) << "the manifest is refused: error " << GetLastError();
  const std::vector<std::byte> info =
      Query(context.get(), CompatibilityInformationInActivationContext);
  const auto count = Read<DWORD>(info);
  ASSERT_GT(count, 0u);
  // Each element is a GUID and a type; newer systems add a 64-bit field,
  // which aligns the elements to 8 bytes. Their layout follows from the size.
  constexpr size_t kOldElement = sizeof(GUID) + sizeof(DWORD);
  size_t first = 8;
  if ((info.size() - first) % count != 0 || (info.size() - first) / count < kOldElement) first = 4;
  const size_t stride = (info.size() - first) / count;
  ASSERT_GE(stride, kOldElement);
  std::vector<std::wstring> systems;
  for (DWORD i = 0; i < count; ++i) {
    const size_t at = first + i * stride;
    if (Read<DWORD>(info, at + sizeof(GUID)) == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
      systems.push_back(GuidText(Read<GUID>(info, at)));
    }
  }
  const std::vector<std::wstring> expected = {
      L"{35138B9A-5D96-4FBD-8E2D-A2440225F93A}", L"{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",
      L"{1F676C76-80E1-4239-95BB-83D0F6D0DA78}", L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"};
  EXPECT_EQ(systems, expected);
}

// The window's build: common controls 6 and the system's scaling; the
// console programs have no window to scale and load no controls.
TEST_P(ExecutableResourcesTest, WindowSettings) {
  const Program& program = GetParam();
  const ActCtx context = ManifestContext(program.path);
  ASSERT_TRUE(context) << "the manifest is refused: error " << GetLastError();
  EXPECT_EQ(Setting(context.get(), kSettings2005, L"dpiAware"),
            program.window ? L"false" : L"(none)");
  EXPECT_EQ(Setting(context.get(), kSettings2017, L"gdiScaling"),
            program.window ? L"true" : L"(none)");

  const std::vector<std::byte> details = Query(context.get(), ActivationContextDetailedInformation);
  const auto overview = Read<ACTIVATION_CONTEXT_DETAILED_INFORMATION>(details);
  // The program itself, then what it depends on.
  ASSERT_EQ(overview.ulAssemblyCount, program.window ? 2u : 1u);
  if (!program.window) return;
  const DWORD index = 2;
  const std::vector<std::byte> assembly =
      Query(context.get(), AssemblyDetailedInformationInActivationContext, &index);
  const auto detail = Read<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION>(assembly);
  ASSERT_NE(detail.lpAssemblyEncodedAssemblyIdentity, nullptr);
  const std::wstring identity = detail.lpAssemblyEncodedAssemblyIdentity;
  EXPECT_NE(identity.find(L"Microsoft.Windows.Common-Controls"), std::wstring::npos) << identity;
  EXPECT_EQ(HIWORD(detail.ulManifestVersionMajor), 0u);
  EXPECT_NE(identity.find(L"version=\"6.0."), std::wstring::npos) << identity;
}

std::wstring VersionString(const std::vector<std::byte>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"(none)";
  return static_cast<const wchar_t*>(value);
}

TEST_P(ExecutableResourcesTest, VersionInformation) {
  const Program& program = GetParam();
  const std::wstring path = Wide(program.path);
  DWORD unused = 0;
  std::vector<std::byte> info(GetFileVersionInfoSizeW(path.c_str(), &unused));
  ASSERT_FALSE(info.empty()) << "no version information: error " << GetLastError();
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

  const std::wstring version = Wide(VASK_PROJECT_VERSION);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"FileVersion", version},
      {L"ProductVersion", version},
      {L"ProductName", L"Vask Patcher"},
      {L"FileDescription", program.description},
      {L"OriginalFilename", FileNameOf(program.path)},
      {L"CompanyName", L"The Vask Patcher authors"},
      {L"LegalCopyright", L"Copyright (c) The Vask Patcher authors. MIT License."},
  };
  for (const auto& string : strings) {
    EXPECT_EQ(VersionString(info, string.name), string.value) << string.name;
  }

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::swscanf(version.c_str(), L"%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The translation Explorer looks the strings up by.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);
}

// One entry of an icon group (GRPICONDIRENTRY): the directory entry of an
// .ico file with the image's resource id in place of its file offset.
struct GroupEntry {
  int size;  // 256 is stored as 0
  uint16_t bit_count;
  uint32_t bytes;
  uint16_t id;
};

std::vector<GroupEntry> GroupEntries(const std::string& group) {
  std::vector<GroupEntry> entries;
  if (group.size() < 6) return entries;
  const auto* at = reinterpret_cast<const unsigned char*>(group.data());
  const auto word = [at](size_t offset) { return uint16_t(at[offset] | at[offset + 1] << 8); };
  if (word(0) != 0 || word(2) != 1) return entries;
  const size_t count = word(4);
  if (group.size() < 6 + 14 * count) return entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 14 * i;
    entries.push_back({at[entry] == 0 ? 256 : at[entry], word(entry + 6),
                       uint32_t(word(entry + 8) | uint32_t(word(entry + 10)) << 16),
                       word(entry + 12)});
  }
  return entries;
}

// The icon file's images, in its order.
std::vector<std::string> IcoImages(const std::string& ico) {
  std::vector<std::string> images;
  const auto* at = reinterpret_cast<const unsigned char*>(ico.data());
  const auto dword = [at](size_t offset) {
    return uint32_t(at[offset] | at[offset + 1] << 8 | at[offset + 2] << 16) |
           uint32_t(at[offset + 3]) << 24;
  };
  if (ico.size() < 6) return images;
  const size_t count = at[4] | at[5] << 8;
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const size_t length = dword(6 + 16 * i + 8), offset = dword(6 + 16 * i + 12);
    if (offset + length <= ico.size()) images.push_back(ico.substr(offset, length));
  }
  return images;
}

// Group 1, the only one: what Explorer shows and the window's class loads.
TEST_P(ExecutableResourcesTest, TheProgramIcon) {
  const Module module = LoadAsData(GetParam().path);
  ASSERT_TRUE(module) << GetParam().path << ": error " << GetLastError();
  EXPECT_EQ(NamesOf(module.get(), kIconGroup), std::vector<ULONG_PTR>{1});

  const std::vector<GroupEntry> entries = GroupEntries(ResourceBytes(module.get(), kIconGroup, 1));
  std::vector<int> sizes;
  for (const GroupEntry& entry : entries) sizes.push_back(entry.size);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

  // Each image is the icon file's own, byte for byte.
  const Result<std::string> ico = ReadWholeFile(VASK_SOURCE_DIR "/packaging/icon/vaskpatcher.ico");
  ASSERT_TRUE(ico.ok());
  const std::vector<std::string> images = IcoImages(*ico);
  ASSERT_EQ(images.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].bit_count, 32) << entries[i].size;
    const std::string image = ResourceBytes(module.get(), kIcon, entries[i].id);
    EXPECT_EQ(image.size(), entries[i].bytes) << entries[i].size;
    EXPECT_TRUE(image == images[i]) << "the " << entries[i].size << " pixel image differs";
  }

  // And the system makes icons of it at the sizes a title bar and the
  // taskbar ask for.
  for (const int size : {16, 32}) {
    const HANDLE icon =
        LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << size;
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ExecutableResourcesTest, testing::ValuesIn(kPrograms),
                         test::CaseName());

}  // namespace
}  // namespace vask
