#include "storage/grf_repack.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/storage_grf.h"

namespace vask {

namespace {

// Opens an archive for reading only: nothing is created, nothing written,
// and others may go on reading it. The storage takes the file; `File` is
// left pointing at it.
bool OpenForReading(TStorageGRF& Grf, const std::string& Path, FileStream*& File,
                    std::string& Error) {
  auto opened = FileStream::OpenRead(Path);
  if (!opened) {
    Error = opened.message();
    return false;
  }
  File = opened->get();
  if (!Grf.OpenStream(std::move(opened).value(), Path)) {
    Error = GrfProblem(Path, Grf);
    return false;
  }
  return true;
}

TRepackResult Failed(std::string Error, bool Stopped = false) {
  TRepackResult result;
  result.Error = std::move(Error);
  result.Stopped = Stopped;
  return result;
}

}  // namespace

Result<TArchiveRoom> MeasureArchiveRoom(const std::string& Path) {
  TStorageGRF grf;
  FileStream* file = nullptr;
  std::string error;
  if (!OpenForReading(grf, Path, file, error)) return Status::Error(error);
  TArchiveRoom room;
  room.FileSize = static_cast<uint64_t>(std::max<int64_t>(file->Size(), 0));
  if (!grf.UnreferencedBytes(room.Unreferenced)) return Status::Error(GrfProblem(Path, grf));
  return room;
}

TRepackResult RepackArchive(const std::string& Path, uint32_t NewVersion,
                            const TRepackProgress& Progress, const TRepackStop& Stop) {
  if (!FileExists(Path)) return Failed(Path + ": no such file");
  // Nobody may be reading it either (the game): the file is replaced.
  if (IsFileInUse(Path)) return Failed(Path + ": " + std::string(GrfErrorReason(seFileInUse)));
  const std::string temporary_path = Path + kRepackSuffix;
  // Once told to stop, it stays stopped.
  bool stop_seen = false;
  const auto stopped = [&Stop, &stop_seen] {
    if (!stop_seen && Stop) stop_seen = Stop();
    return stop_seen;
  };
  // Removed once both files are closed, unless it took the archive's place.
  std::optional<TemporaryFile> temporary;
  TRepackResult result;
  {
    TStorageGRF grf;
    FileStream* original = nullptr;  // the storage holds it
    std::string error;
    if (!OpenForReading(grf, Path, original, error)) return Failed(error);
    result.SizeBefore = original->Size();
    auto created = FileStream::Create(temporary_path);
    if (!created) return Failed(created.message());
    temporary.emplace(temporary_path);
    FileStream& written = **created;
    TStorageFileStream out(std::move(created).value());
    const TStorageGRF::TCopyProgress copied = [&](uint64_t done, uint64_t total) {
      if (Progress) Progress(done, total);
      return !stopped();
    };
    if (!grf.WriteCompactCopy(out, NewVersion, copied)) {
      if (stop_seen) return Failed(Path + ": the repack was stopped", true);
      return Failed(GrfProblem(Path, grf));
    }
    // The new archive keeps the old one's permissions and owner.
    const Status adopted = written.AdoptOwnerAndMode(*original);
    if (!adopted) return Failed(adopted.message());
    if (!out.Flush()) return Failed(out.ErrorText());
    result.SizeAfter = out.Size();
  }
  if (stopped()) return Failed(Path + ": the repack was stopped", true);
  // Both files are closed: Windows renames over no open file.
  const Status renamed = RenameFile(temporary_path, Path);
  if (!renamed) return Failed(renamed.message());
  temporary->Keep();
  if (!FlushFolder(ExtractFilePath(Path))) return Failed(Path + ": cannot flush its folder");
  result.Ok = true;
  return result;
}

size_t DiscardRepackLeftovers(const std::string& Folder) {
  auto listed = ListDirectory(Folder.empty() ? std::string(".") : Folder);
  if (!listed) return 0;
  const std::string suffix = kRepackSuffix;
  size_t removed = 0;
  for (const DirEntry& entry : *listed) {
    if (entry.is_directory || entry.name.size() <= suffix.size() || !entry.name.ends_with(suffix)) {
      continue;
    }
    const std::string path = Folder + entry.name;
    const std::string archive = path.substr(0, path.size() - suffix.size());
    // A repack under way elsewhere (the operator's tool) is left to finish.
    if (!FileExists(archive) || IsFileInUse(path)) continue;
    if (DeleteFile(path)) ++removed;
  }
  return removed;
}

}  // namespace vask
