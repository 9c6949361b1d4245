#include "storage/storage_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "platform/text.h"

namespace vask {

namespace {

constexpr size_t kBlock = 64 * 1024;
// The new contents of "name" are written to "name" + this suffix first.
constexpr const char* kTemporarySuffix = ".vasknew";

enum class FillResult { kOk, kBadSource, kWriteFailed };

// A batch of new files is completed at this many files or bytes.
constexpr size_t kBatchFiles = 128;
constexpr uint64_t kBatchBytes = 64 * 1024 * 1024;

// A name that stays inside the client folder and names a file: relative, no
// ".." component, no zero byte, not ending in a separator.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (IsPathSeparator(name.front()) || IsPathSeparator(name.back())) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsPathSeparator(name[end])) ++end;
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
  fClientFolder = WithTrailingSeparator(Folder);
}

bool TStorageFile::Open(const std::string& /*FileName*/) {
  fOpenElsewhere = FilesOpenElsewhere::Take();
  fBatching = true;
  return true;
}

void TStorageFile::Close() {
  fPending.clear();
  fPendingNames.clear();
  fPendingBytes = 0;
  fRenamedIn.clear();
  fBatching = false;
  fOpenElsewhere.reset();
}

bool TStorageFile::OpenElsewhere(const std::string& Path) const {
  return fOpenElsewhere ? fOpenElsewhere->Holds(Path) : IsOpenInAnotherProcess(Path);
}

// A new file written and waiting to replace the old one.
struct TStorageFile::TPending {
  explicit TPending(std::string APath, std::string ATemporary)
      : path(std::move(APath)), temporary(std::move(ATemporary)) {}
  std::string path;
  std::unique_ptr<FileStream> old_file;  // held until the new one replaced it
  TemporaryFile temporary;               // removed unless it took the name...
  std::unique_ptr<FileStream> stream;    // ...after this has closed it
};

TStorageFile::~TStorageFile() = default;

template <class Fill>
bool TStorageFile::WriteFile(std::string_view Name, Fill&& fill) {
  if (!IsSafeName(Name)) return Fail(seInvalidOperation);
  std::string path = ClientFolder() + ResolveNameCase(ClientFolder(), std::string(Name));
  // A file written twice in one patch: the first write takes its place
  // before the second looks at what is there.
  if (fPendingNames.contains(AsciiLowerCase(path)) && !CompletePending()) return false;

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

  std::string temporary_path = path + kTemporarySuffix;
  auto created = FileStream::Create(temporary_path);
  if (!created) return Fail(seOpenFailed);
  auto pending = std::make_unique<TPending>(std::move(path), std::move(temporary_path));
  pending->old_file = std::move(old_file);
  pending->stream = std::move(created).value();
  FileStream& file = *pending->stream;
  const FillResult filled = fill(file);
  if (filled == FillResult::kBadSource) return Fail(seDataCorrupt);
  if (filled == FillResult::kWriteFailed) return Fail(seOpenFailed);
  if (pending->old_file && !file.AdoptOwnerAndMode(*pending->old_file)) return Fail(seOpenFailed);

  if (!fBatching) {
    if (!Complete(*pending)) return false;
    // The rename itself reaches the disk before the write counts as done.
    return FlushFolder(ExtractFilePath(pending->path)) || Fail(seOpenFailed);
  }
  // In a batch the disk starts on this file at once, while the next ones
  // are written, and the batch waits for all of them together: one journal
  // commit for many files rather than one each.
  file.StartFlush();
  fPendingBytes += static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  fPendingNames.insert(AsciiLowerCase(pending->path));
  fPending.push_back(std::move(pending));
  if (fPending.size() >= kBatchFiles || fPendingBytes >= kBatchBytes) return CompletePending();
  return true;
}

bool TStorageFile::Complete(TPending& Pending) {
  // The new contents reach the disk before they replace the old ones.
  if (!Pending.stream->Flush()) {
    return Fail(seOpenFailed, Pending.path + ": cannot be written to the disk");
  }
  Pending.stream.reset();
  const Status replaced = Pending.old_file ? Pending.old_file->ReplaceWith(Pending.temporary.path())
                                           : RenameFile(Pending.temporary.path(), Pending.path);
  if (!replaced) return Fail(seOpenFailed, replaced.message());
  Pending.temporary.Keep();
  return true;
}

bool TStorageFile::CompletePending() {
  std::vector<std::unique_ptr<TPending>> batch;
  batch.swap(fPending);
  fPendingNames.clear();
  fPendingBytes = 0;
  // Those after a failure are dropped with the batch: their old files stay.
  for (const std::unique_ptr<TPending>& pending : batch) {
    if (!Complete(*pending)) return false;
    fRenamedIn.insert(ExtractFilePath(pending->path));
  }
  return true;
}

bool TStorageFile::Save() {
  const bool completed = CompletePending();
  // The renames themselves reach the disk before the patch counts as
  // applied; those done before a failure too.
  std::string unflushed;
  for (const std::string& folder : fRenamedIn) {
    if (!FlushFolder(folder) && unflushed.empty()) unflushed = folder;
  }
  fRenamedIn.clear();
  if (!completed) return false;
  if (!unflushed.empty()) return Fail(seOpenFailed, unflushed + ": cannot be flushed");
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
  if (fPendingNames.contains(AsciiLowerCase(path)) && !CompletePending()) return false;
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
