#include "platform/elevation.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

#include "platform/locale.h"
#include "wide.h"

namespace vask {

namespace {

// Closes a handle when it goes out of scope.
struct HandleCloser {
  HANDLE handle = nullptr;
  ~HandleCloser() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

// The thread's own token, else the process's; nullptr when neither opens.
HANDLE OpenQueryToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return token;
  if (GetLastError() != ERROR_NO_TOKEN) return nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return token;
  return nullptr;
}

// The built-in Administrators group, S-1-5-32-544.
struct AdministratorsSid {
  AdministratorsSid() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                             0, 0, 0, &sid);
  }
  ~AdministratorsSid() {
    if (sid != nullptr) FreeSid(sid);
  }
  AdministratorsSid(const AdministratorsSid&) = delete;
  AdministratorsSid& operator=(const AdministratorsSid&) = delete;
  PSID sid = nullptr;
};

}  // namespace

bool IsAdministratorsMember() {
  const HandleCloser token{OpenQueryToken()};
  if (token.handle == nullptr) return false;
  // Sized by asking: a domain member's token easily lists more groups than
  // a fixed buffer holds.
  DWORD size = 0;
  GetTokenInformation(token.handle, TokenGroups, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.handle, TokenGroups, buffer.data(), size, &size)) return false;
  const AdministratorsSid administrators;
  if (administrators.sid == nullptr) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    // Attributes are not looked at: a group kept only for deny checks (the
    // filtered token of an administrator) counts too.
    if (EqualSid(groups->Groups[i].Sid, administrators.sid)) return true;
  }
  return false;
}

bool IsSuperUser() {
  const AdministratorsSid administrators;
  BOOL member = FALSE;
  // Unlike the group list, this honours deny-only groups: true only for an
  // elevated token.
  return administrators.sid != nullptr &&
         CheckTokenMembership(nullptr, administrators.sid, &member) && member;
}

void InitActingPlayer() {}

std::optional<TFileOwner> FileOwner(const std::string&) { return std::nullopt; }

bool SetFileOwner(const std::string&, const TFileOwner&) { return true; }

bool RelaunchElevated(const std::string& exe_path, const std::vector<std::string>& args,
                      int& exit_code) {
  if (IsSuperUser()) return false;
  const std::wstring program = WidePath(exe_path);
  const std::u16string utf16 = Utf8ToUtf16(RunasParameters(args));
  const std::wstring parameters(utf16.begin(), utf16.end());
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return false;
  const HandleCloser process{info.hProcess};
  DWORD code = 0;
  if (WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.handle, &code)) {
    return false;
  }
  exit_code = static_cast<int>(code);
  return true;
}

}  // namespace vask
