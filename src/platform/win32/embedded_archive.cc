#include "platform/embedded_archive.h"

#include <windows.h>
// windows.h's macro would rename ours.
#undef DeleteFile

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "wide.h"

namespace vask {

namespace {

constexpr const wchar_t* kResourceName = L"config";

Status Failure(const std::string& what, DWORD error) {
  return Status::Error(what + ": " + SystemErrorText(error), static_cast<int>(error));
}

// A copy of the RCDATA resource "config" of `module` (the running program
// when null), or nullptr. Copied: the module may be unloaded right after.
std::unique_ptr<Stream> ConfigResource(HMODULE module) {
  const HRSRC found = FindResourceW(module, kResourceName, MAKEINTRESOURCEW(10));
  if (found == nullptr) return nullptr;
  const HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) return nullptr;
  return std::make_unique<MemoryStream>(std::string(static_cast<const char*>(bytes), size));
}

}  // namespace

// The RCDATA resource "config" first; an archive appended behind a trailer
// after it.
std::unique_ptr<Stream> OpenEmbeddedArchive(const std::string& path) {
  std::wstring wide = WidePath(path);
  // Without an extension the loader would look for a ".dll"; a final dot
  // says there is none.
  const size_t name = wide.find_last_of(L"\\:");
  if (wide.find(L'.', name == std::wstring::npos ? 0 : name) == std::wstring::npos) wide += L'.';
  // As data only: nothing of the program runs, and a file that is no
  // program simply fails to load.
  if (const HMODULE module = LoadLibraryExW(
          wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    std::unique_ptr<Stream> resource = ConfigResource(module);
    FreeLibrary(module);
    if (resource) return resource;
  }
  return OpenAppendedArchive(path);
}

std::unique_ptr<Stream> OpenOwnEmbeddedArchive() {
  if (std::unique_ptr<Stream> resource = ConfigResource(nullptr)) return resource;
  const std::string self = ExecutablePath();
  if (self.empty()) return nullptr;
  return OpenAppendedArchive(self);
}

// The archive goes into the program as its RCDATA resource "config"; an
// archive the program carried behind a trailer is left out of the copy.
Status WriteEmbeddedArchive(const std::string& exe_path, const std::string& archive,
                            const std::string& out_path) {
  if (archive.empty()) return Status::Error("the archive is empty");
  auto exe = FileStream::OpenRead(exe_path);
  if (!exe) return exe.status();
  bool damaged = false;
  const std::optional<EmbeddedArchiveSpan> old = FindEmbeddedArchive(**exe, &damaged);
  if (damaged) {
    return Status::Error(exe_path + " ends with a damaged archive trailer; rebuild it first");
  }
  const int64_t exe_size = (*exe)->Size();
  if (exe_size < 0) return Status::Error("cannot read " + exe_path);
  const uint64_t program_size = old ? old->offset : static_cast<uint64_t>(exe_size);

  // Written beside the target and renamed over it, so that a reader never
  // sees half a program and a failure leaves the old file as it was.
  const std::string temp = out_path + ".embed-" + std::to_string(RandomBelow(1000000000));
  {
    auto out =
        FileStream::Open(temp, FileAccess::kWrite, FileShare::kExclusive, FileCreate::kCreateNew);
    if (!out) return out.status();
    if (!(*exe)->SetPosition(0) || !(*out)->CopyFrom(**exe, static_cast<int64_t>(program_size)) ||
        !(*out)->Flush()) {
      const int error = (*out)->last_error() ? (*out)->last_error() : (*exe)->last_error();
      out->reset();
      DeleteFile(temp);
      return Failure("cannot write " + temp, static_cast<DWORD>(error));
    }
  }
  // Closed first: Windows renames nothing over an open file, and OUT may be
  // EXE itself.
  exe->reset();
  Status status;
  const HANDLE update = BeginUpdateResourceW(WidePath(temp).c_str(), FALSE);
  if (update == nullptr) {
    status = Failure("cannot open the resources of " + temp, GetLastError());
  } else if (!UpdateResourceW(update, MAKEINTRESOURCEW(10), kResourceName,
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                              const_cast<char*>(archive.data()),
                              static_cast<DWORD>(archive.size()))) {
    status = Failure("cannot add the resource to " + temp, GetLastError());
    EndUpdateResourceW(update, TRUE);
  } else if (!EndUpdateResourceW(update, FALSE)) {
    status = Failure("cannot write the resources of " + temp, GetLastError());
  }
  if (status.ok()) status = RenameFile(temp, out_path);
  if (!status.ok()) DeleteFile(temp);
  return status;
}

}  // namespace vask
