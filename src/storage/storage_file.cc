#include "storage/storage_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"

namespace vask {

namespace {

constexpr size_t kBlock = 64 * 1024;
// The new contents of "name" are written to "name" + this suffix first.
constexpr const char* kTemporarySuffix = ".vasknew";

enum class FillResult { kOk, kBadSource, kWriteFailed };

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A name that stays inside the client folder and names a file: relative, no
// ".." component, no zero byte, not ending in a separator.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (IsSeparator(name.front()) || IsSeparator(name.back())) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Every byte of `source`, from its start, into `target`.
FillResult CopyPlain(Stream& source, Stream& target) {
  const int64_t size = source.Size();
  if (size < 0 || !source.SetPosition(0)) return FillResult::kBadSource;
  std::vector<char> buffer(kBlock);
  int64_t left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, kBlock));
    if (!source.ReadExact(buffer.data(), want)) return FillResult::kBadSource;
    if (!target.WriteAll(buffer.data(), want)) return FillResult::kWriteFailed;
    left -= static_cast<int64_t>(want);
  }
  return FillResult::kOk;
}

// The zlib stream in `source`, from its start, inflated into `target`; more
// than `limit` bytes of output, a damaged stream or one that ends early are
// a bad source. Bytes after the end of the stream are ignored.
FillResult InflateInto(Stream& source, Stream& target, uint64_t limit) {
  const int64_t size = source.Size();
  if (size < 0 || !source.SetPosition(0)) return FillResult::kBadSource;
  // Some archives keep an empty file as no data at all.
  if (size == 0) return limit == 0 ? FillResult::kOk : FillResult::kBadSource;
  const InflateResult inflated =
      Inflate(source, -1, InflateFormat::kZlib, limit,
              [&target](const char* bytes, size_t n) { return target.WriteAll(bytes, n); });
  switch (inflated.status) {
    case InflateStatus::kOk: return FillResult::kOk;
    case InflateStatus::kSinkFailed: return FillResult::kWriteFailed;
    case InflateStatus::kNoMemory: throw std::bad_alloc();
    case InflateStatus::kTruncated:
    case InflateStatus::kCorrupt:
    case InflateStatus::kTooLarge:
    case InflateStatus::kReadFailed: break;
  }
  return FillResult::kBadSource;
}

}  // namespace

TStorageFile::TStorageFile(TMemoryManager* AMemory, const std::string& ClientFolder)
    : TStorage(AMemory) {
  SetClientFolder(ClientFolder);
}

void TStorageFile::SetClientFolder(const std::string& Folder) {
  fClientFolder = Folder;
  if (!fClientFolder.empty() && !IsSeparator(fClientFolder.back())) fClientFolder += '/';
}

bool TStorageFile::Open(const std::string& /*FileName*/) {
  fOpenElsewhere = FilesOpenElsewhere::Take();
  return true;
}

void TStorageFile::Close() { fOpenElsewhere.reset(); }

bool TStorageFile::OpenElsewhere(const std::string& Path) const {
  return fOpenElsewhere ? fOpenElsewhere->Holds(Path) : IsOpenInAnotherProcess(Path);
}

template <class Fill>
bool TStorageFile::WriteFile(std::string_view Name, Fill&& fill) {
  if (!IsSafeName(Name)) return Fail(seInvalidOperation);
  const std::string path = ClientFolder() + ResolveNameCase(ClientFolder(), std::string(Name));

  // Forward slashes count as folder separators too.
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    const std::string folder = path.substr(0, cut);
    if (!DirectoryExists(folder) && !CreateDirectories(folder)) return Fail(seOpenFailed);
  }
  if (DirectoryExists(path)) return Fail(seOpenFailed);

  // The old file stays locked until the new one has replaced it, so nobody
  // who honours the lock sees it change under them, and a file another
  // program holds is left alone.
  std::unique_ptr<FileStream> old_file;
  if (FileExists(path)) {
    auto held = FileStream::Open(path, FileAccess::kWrite, FileShare::kExclusiveReplaceable,
                                 FileCreate::kOpenExisting);
    if (!held || OpenElsewhere(path)) return Fail(seFileInUse);
    old_file = std::move(held).value();
  }

  const std::string temporary_path = path + kTemporarySuffix;
  auto created = FileStream::Create(temporary_path);
  if (!created) return Fail(seOpenFailed);
  TemporaryFile temporary(temporary_path);
  {
    const std::unique_ptr<FileStream> stream = std::move(created).value();
    FileStream& file = *stream;
    const FillResult filled = fill(file);
    if (filled == FillResult::kBadSource) return Fail(seDataCorrupt);
    // The new contents reach the disk before they replace the old ones.
    if (filled == FillResult::kWriteFailed || !file.Flush()) return Fail(seOpenFailed);
    if (old_file && !file.AdoptOwnerAndMode(*old_file)) return Fail(seOpenFailed);
  }
  const Status replaced =
      old_file ? old_file->ReplaceWith(temporary.path()) : RenameFile(temporary.path(), path);
  if (!replaced) return Fail(seOpenFailed);
  temporary.Keep();
  // The rename itself reaches the disk before the patch counts as applied.
  if (!FlushFolder(ExtractFilePath(path))) return Fail(seOpenFailed);
  return true;
}

bool TStorageFile::Add(std::string_view Name, Stream& Data) {
  return WriteFile(Name, [&Data](Stream& file) { return CopyPlain(Data, file); });
}

bool TStorageFile::AddRaw(std::string_view Name, Stream& Data, uint32_t Size) {
  return WriteFile(Name, [&Data, Size](Stream& file) { return InflateInto(Data, file, Size); });
}

bool TStorageFile::Delete(std::string_view Name) {
  if (!IsSafeName(Name)) return Fail(seInvalidOperation);
  const std::string path = ClientFolder() + ResolveNameCase(ClientFolder(), std::string(Name));
  if (!FileExists(path)) return Fail(seFileNotFound);
  auto held = FileStream::Open(path, FileAccess::kWrite, FileShare::kExclusiveReplaceable,
                               FileCreate::kOpenExisting);
  if (!held || OpenElsewhere(path)) return Fail(seFileInUse);
  if (!DeleteFile(path)) return Fail(seOpenFailed);
  return true;
}

void TStorageFile::ExtractAll(const TExtractCallBack& /*CallBack*/) {
  fLastError = seInvalidOperation;
}

}  // namespace vask
