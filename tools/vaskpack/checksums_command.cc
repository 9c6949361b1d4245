// vaskpack checksums: `checksums OUT DIR` writes OUT with one line for every
// file below DIR, as sha256sum writes them ("HASH  NAME"), NAME relative to
// DIR with "/" between folders, as the patch list names a patch below the
// download base. OUT itself is left out when it lies inside DIR, and
// replaces an older OUT only once it is whole.
#include "checksums_command.h"

#include <string>
#include <vector>

#include "folder_walk.h"
#include "pipeline/checksums.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace vask::pack {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

Result<std::string> HashFile(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  if (!file) return file.status();
  Sha256 hash;
  if (const char* fault = hash.Fault()) return Status::Error(fault);
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    const size_t got = (*file)->Read(chunk.data(), chunk.size());
    if (got == 0) break;
    hash.Update(chunk.data(), got);
  }
  if ((*file)->last_error() != 0) return Status::Error("cannot read " + path);
  return Sha256::Hex(hash.Finish());
}

}  // namespace

int RunChecksums(const Args& args) {
  if (args.size() != 2) return UsageError(kChecksumsUsage);
  const std::string& out = args[0];
  const std::string& dir = args[1];
  if (!DirectoryExists(dir)) return Fail(dir + ": no such folder");
  if (DirectoryExists(out)) return Fail(out + ": is a folder");

  const std::string out_full = FullPath(out);
  std::string lines;
  const Status walked = WalkFolder(dir, [&](const WalkedEntry& entry) -> Status {
    if (entry.is_directory || FullPath(entry.path) == out_full) return Status::Ok();
    // "\" separates folders in the walk's names; a file name holding one
    // could not be told from a folder.
    if (entry.leaf.find('\\') != std::string::npos) {
      return Status::Error(entry.path + ": a name with a backslash cannot be published");
    }
    Result<std::string> hash = HashFile(entry.path);
    if (!hash) return hash.status();
    std::string name = entry.name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    lines += ChecksumLine(*hash, name);
    return Status::Ok();
  });
  if (!walked) return Fail(walked.message());
  // Written beside OUT and renamed over it: a server never publishes half a
  // checksum file, and a failure leaves the old one as it was.
  const std::string part = out + ".part";
  Status written = WriteWholeFile(part, lines);
  if (written) written = RenameFile(part, out);
  if (!written) {
    DeleteFile(part);
    return Fail(written.message());
  }
  return kExitOk;
}

}  // namespace vask::pack
