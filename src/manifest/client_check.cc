/*
 * Finds where a client folder differs from a manifest, and mends the differences from objects
 * whose places the caller supplies. CompareClient only reads: it tests loose files and archive
 * entries and records what differs as pointers into the manifest, which must therefore outlive the
 * difference. ApplyRepair takes that record, writes the loose files, then merges into or rebuilds
 * each archive, and last flushes the folders in which it renamed something. Loose files and
 * rebuilt archives are written beside their target and renamed over it once whole. BytesToCheck
 * gives the total that the comparison's progress runs towards, and InflatesTo tests a single
 * object without keeping its output.
 */
#include "manifest/client_check.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "platform/sha256.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace vask {

namespace {

// One mebibyte, which is also how far a loose file is read between two stop requests and progress
// reports.
constexpr size_t kReadChunk = 1 << 20;
// Beside the file or archive it replaces until it is whole.
constexpr const char* kNewSuffix = ".vasknew";
// Archives below this version are still compared, but a difference in one ends the check with an
// error.
constexpr uint32_t kFirstWritableVersion = 0x200;

// The flags an entry has once a merge wrote it: deciphered.
uint32_t MergedFlags(uint32_t Flags) {
  // Applied to both sides of a comparison, this makes an enciphered entry and its deciphered twin
  // count as equal, while a difference in the remaining flags still shows.
  return kGRFFlagFile | (Flags & ~uint32_t{kGRFFlagMixedCipher | kGRFFlagHeaderCipher});
}

std::string VersionText(uint32_t Version) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", Version);
  return text;
}

// Where `Name` of the manifest is in the client: in the spelling the folder
// has, so that a client whose "Data.grf" the manifest calls "data.grf" is
// repaired in place rather than given a second archive the game would
// confuse with the first.
std::string PathOf(const std::string& Folder, const std::string& Name) {
  // The two parts are joined with nothing between them, so the folder has to bring its own
  // trailing separator.
  return Folder + ResolveNameCase(Folder, Name);
}

// Serves one check: fChecked runs on from item to item and is not reset. The folder and the hooks
// are held by reference and must outlive the checker.
class TChecker {
 public:
  TChecker(const std::string& ClientFolder, const TCheckHooks& Hooks)
      : fFolder(ClientFolder), fHooks(Hooks) {}

  Status Check(const TClientManifest& Manifest, TClientDifference& Difference) {
    for (const TManifestFile& file : Manifest.Files) {
      const Result<bool> same = FileMatches(file);
      // Two levels of answer: a failed result means the check could not go on, whereas a false
      // value means the file differs and needs repair.
      if (!same) return same.status();
      if (!*same) {
        Difference.Files.push_back(&file);
        Difference.ObjectBytes += file.Size;
      }
    }
    for (const TManifestArchive& archive : Manifest.Archives) {
      TArchiveDifference found{&archive, false, {}, {}};
      if (Status checked = CheckArchive(archive, found); !checked) return checked;
      if (!found.Rebuild && found.Entries.empty()) continue;
      // Tested only after a difference has been found, so an intact archive of an old version
      // passes.
      if (archive.Version < kFirstWritableVersion) {
        return Status::Error(archive.Name + ": a version " + VersionText(archive.Version) +
                             " archive differs, and archives of that version cannot be written");
      }
      // Counted before the move below, which takes the entries away from found.
      Difference.EntryCount += found.Entries.size();
      Difference.Archives.push_back(std::move(found));
    }
    // Equal contents come once.
    std::unordered_set<std::string> objects;
    // The files' objects go in first, so an archive entry that shares an object with a file adds
    // no bytes of its own.
    for (const TManifestFile* file : Difference.Files) objects.insert(ObjectPath(*file));
    for (const TArchiveDifference& archive : Difference.Archives) {
      for (const TManifestEntry* entry : archive.Entries) {
        // The insertion reports whether the path is new. Two entries with the same object of 100
        // bytes thus add 100, not 200.
        if (objects.insert(ObjectPath(*entry)).second) Difference.ObjectBytes += entry->StoredSize;
      }
    }
    Difference.ObjectCount = objects.size();
    return Status::Ok();
  }

 private:
  Status Stopped() const { return Status::Error("the check was stopped"); }
  // An unset hook means no stop; calling an empty std::function would throw.
  bool StopRequested() const { return fHooks.Stopped && fHooks.Stopped(); }

  // Also told of bytes that were skipped unread, so that a check that completes ends exactly at
  // the total of BytesToCheck.
  void Checked(uint64_t Bytes) {
    fChecked += Bytes;
    if (fHooks.OnProgress) fHooks.OnProgress(fChecked);
  }

  Result<bool> FileMatches(const TManifestFile& File) {
    if (StopRequested()) return Stopped();
    auto opened = FileStream::OpenRead(PathOf(fFolder, File.Name));
    if (!opened) {
      Checked(File.Size);
      return false;  // missing, a folder, or unreadable: written anew
    }
    FileStream& stream = **opened;
    // A wrong length settles the matter without reading or hashing the content.
    if (stream.Size() != static_cast<int64_t>(File.Size)) {
      Checked(File.Size);
      return false;
    }
    Sha256 hash;
    if (hash.Fault()) return Status::Error(std::string("SHA-256: ") + hash.Fault());
    fBuffer.resize(kReadChunk);
    uint64_t left = File.Size;
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB. An empty file skips the loop and is judged by
    // the hash of no bytes.
    while (left > 0) {
      if (StopRequested()) return Stopped();
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, fBuffer.size()));
      if (!stream.ReadExact(fBuffer.data(), want)) {
        // The failed chunk has not yet been taken off left, so this reports it together with
        // everything after it.
        Checked(left);
        return false;
      }
      hash.Update(fBuffer.data(), want);
      left -= want;
      Checked(want);
    }
    return Sha256::Hex(hash.Finish()) == File.Sha256;
  }

  // For an archive that cannot be opened: lists every entry as needed and reports all their bytes
  // as checked, since none will be compared singly.
  void RebuildAll(const TManifestArchive& Archive, TArchiveDifference& Found, std::string Why) {
    Found.Rebuild = true;
    Found.Why = std::move(Why);
    Found.Entries.clear();
    uint64_t bytes = 0;
    for (const TManifestEntry& entry : Archive.Entries) {
      Found.Entries.push_back(&entry);
      bytes += entry.StoredSize;
    }
    Checked(bytes);
  }

  Status CheckArchive(const TManifestArchive& Archive, TArchiveDifference& Found) {
    if (StopRequested()) return Stopped();
    const std::string path = PathOf(fFolder, Archive.Name);
    auto opened = FileStream::OpenRead(path);
    if (!opened) {
      RebuildAll(Archive, Found, FileExists(path) ? "cannot be read" : "missing");
      return Status::Ok();
    }
    TStorageGRF grf;
    if (!grf.OpenStream(std::move(opened).value(), path)) {
      RebuildAll(Archive, Found, "cannot be read");
      return Status::Ok();
    }
    if (grf.Version != Archive.Version) {
      // The check goes on after this: entries that match can be copied from the old archive during
      // the rebuild, so only the differing ones need objects.
      Found.Rebuild = true;
      Found.Why = "version " + VersionText(grf.Version) + ", not " + VersionText(Archive.Version);
    }
    // Entries whose records match, read in the order their bytes lie.
    struct TCandidate {
      PLeaf Leaf;
      const TManifestEntry* Entry;
      uint64_t Offset;
    };
    std::vector<TCandidate> candidates;
    for (const TManifestEntry& entry : Archive.Entries) {
      const PLeaf leaf = grf.Files.GetObject(entry.Name);
      const TGRFEntry* record = leaf != nullptr ? TStorageGRF::Entry(leaf) : nullptr;
      // The record alone rules an entry out here, before any content is read: absent, deleted, not
      // a file, or with other flags or sizes. What passes still has to match by hash.
      if (record == nullptr || record->Deleted || !(record->Flags & kGRFFlagFile) ||
          MergedFlags(record->Flags) != MergedFlags(entry.Flags) ||
          record->RealSize != entry.RealSize || record->CompressedSize != entry.StoredSize) {
        Found.Entries.push_back(&entry);
        Checked(entry.StoredSize);
        continue;
      }
      candidates.push_back({leaf, &entry, record->Offset});
    }
    // Reading by ascending offset moves forward through the archive instead of jumping about in
    // the manifest's order.
    std::sort(candidates.begin(), candidates.end(),
              [](const TCandidate& a, const TCandidate& b) { return a.Offset < b.Offset; });
    MemoryStream stored;
    for (const TCandidate& candidate : candidates) {
      if (StopRequested()) return Stopped();
      const TManifestEntry& entry = *candidate.Entry;
      // The buffer keeps its size: emptying it would have every entry's
      // bytes zeroed before they are read over.
      stored.SetPosition(0);
      const bool read = grf.ExtractToStreamRaw(candidate.Leaf, stored) &&
                        stored.data().size() >= entry.StoredSize;
      // The stream may be longer than this entry: after one of 500 bytes, one of 200 leaves old
      // bytes behind it. Hence only the first StoredSize bytes are hashed.
      if (!read || Sha256::HexOf(std::string_view(stored.data()).substr(0, entry.StoredSize)) !=
                       entry.Sha256) {
        Found.Entries.push_back(&entry);
      }
      Checked(entry.StoredSize);
    }
    return Status::Ok();
  }

  const std::string& fFolder;
  const TCheckHooks& fHooks;
  uint64_t fChecked = 0;
  std::vector<char> fBuffer;
};

// Reads the object at `Path` whole, checking it holds `Size` bytes.
Result<std::string> ReadObject(const std::string& Path, uint64_t Size) {
  Result<std::string> bytes = ReadWholeFile(Path);
  if (!bytes) return bytes;
  if (bytes->size() != Size) return Status::Error(Path + ": not the object the manifest names");
  return bytes;
}

Status InUse(const std::string& Path) {
  return Status::Error(Path + ": in use by another program (is the game running?)");
}

// The first error ends the work, and items finished before it stay changed. The references passed
// in must outlive the object.
class TApplier {
 public:
  TApplier(const std::string& ClientFolder, const TObjectPlace& Place, const TApplyHooks& Hooks)
      : fFolder(ClientFolder), fPlace(Place), fHooks(Hooks) {}

  Status Apply(const TClientDifference& Difference) {
    for (const TManifestFile* file : Difference.Files) {
      if (Status written = WriteFile(*file); !written) return written;
    }
    for (const TArchiveDifference& archive : Difference.Archives) {
      Note(archive.Archive->Name);
      // A merge adds entries to the existing archive; a rebuild fills a new file that then takes
      // its place.
      Status written = archive.Rebuild ? Rebuild(archive) : Merge(archive);
      if (!written) return written;
      // Called only after the archive was written. The path is looked up again, because a rebuild
      // may just have created the file.
      if (fHooks.OnArchiveChanged) fHooks.OnArchiveChanged(PathOf(fFolder, archive.Archive->Name));
    }
    return FlushFolders();
  }

 private:
  void Note(const std::string& Name) {
    if (fHooks.OnItem) fHooks.OnItem(Name);
  }

  Status WriteFile(const TManifestFile& File) {
    Note(File.Name);
    const std::string path = PathOf(fFolder, File.Name);
    if (DirectoryExists(path)) return Status::Error(path + ": a folder is in the way");
    // Opened before any folder or file is made, so an absent object leaves the client untouched.
    auto object = FileStream::OpenRead(fPlace(ObjectPath(File)));
    if (!object) return object.status();
    EnsureFileFolder(path);
    TemporaryFile part(path + kNewSuffix);
    {
      // The stream lives in this inner block so that it is closed before the rename; Windows
      // commonly refuses to rename a file that is still open.
      auto created = FileStream::Create(part.path());
      if (!created) return created.status();
      FileStream& out = **created;
      // Tells a failed write from a bad object. Either one stops the inflating, so this flag is
      // tested before the inflate result.
      bool written = true;
      const InflateResult inflated = Inflate(**object, -1, InflateFormat::kZlib, File.Size,
                                             [&](const char* bytes, size_t size) {
                                               written = out.WriteAll(bytes, size);
                                               return written;
                                             });
      if (!written) return Status::Error(part.path() + ": cannot be written", out.last_error());
      // An object that ends early can inflate without error, so the length is compared too.
      if (!inflated || inflated.produced != File.Size) {
        return Status::Error(File.Name + ": its object does not inflate to it");
      }
      // An executable stays executable, a read-only file read-only.
      if (auto old = FileStream::OpenRead(path); old) {
        if (Status adopted = out.AdoptOwnerAndMode(**old); !adopted) return adopted;
      }
      // Flushed before the rename; otherwise a power loss could leave the final name on content
      // that had not reached the disk.
      if (!out.Flush()) return Status::Error(part.path() + ": cannot be written", out.last_error());
    }
    // Up to this step the old file stands unchanged under its name.
    if (Status renamed = RenameFile(part.path(), path); !renamed) return renamed;
    // The temporary path has become the client's file, so part has to let go of it.
    part.Keep();
    // A set, so many files in one folder cost a single flush at the end.
    fFolders.insert(ExtractFilePath(path));
    return Status::Ok();
  }

  // The object's bytes go into the archive as they are, without inflating; the size they inflate
  // to comes from the manifest.
  Status AddObject(TStorageGRF& Grf, const TManifestEntry& Entry) {
    Result<std::string> bytes = ReadObject(fPlace(ObjectPath(Entry)), Entry.StoredSize);
    if (!bytes) return bytes.status();
    MemoryStream data(std::move(bytes).value());
    if (!Grf.AddRawFlagged(Entry.Name, data, Entry.RealSize, static_cast<uint8_t>(Entry.Flags))) {
      return Status::Error(GrfProblem(Grf.FileName() + ": " + Entry.Name, Grf));
    }
    return Status::Ok();
  }

  Status Merge(const TArchiveDifference& Archive) {
    const std::string path = PathOf(fFolder, Archive.Archive->Name);
    TStorageGRF grf;
    // An archive that a running game holds is not written under it.
    if (IsFileInUse(path)) return InUse(path);
    if (!grf.Open(path)) return Status::Error(GrfProblem(path, grf));
    for (const TManifestEntry* entry : Archive.Entries) {
      if (Status added = AddObject(grf, *entry); !added) return added;  // unsaved: as it was
    }
    if (!grf.Save()) return Status::Error(GrfProblem(path, grf));
    return Status::Ok();
  }

  Status Rebuild(const TArchiveDifference& Archive) {
    const TManifestArchive& manifest = *Archive.Archive;
    const std::string path = PathOf(fFolder, manifest.Name);
    if (DirectoryExists(path)) return Status::Error(path + ": a folder is in the way");
    // The archive may be absent, which is one of the reasons for a rebuild, so its existence is
    // tested first.
    if (FileExists(path) && IsFileInUse(path)) return InUse(path);
    EnsureFileFolder(path);
    TemporaryFile part(path + kNewSuffix);
    {
      // Confined to this block so that the archive object is gone before its file is renamed.
      TStorageGRF out;
      if (!out.CreateNew(part.path(), manifest.Version)) {
        return Status::Error(GrfProblem(part.path(), out));
      }
      // Copying skips the names in Archive.Entries and the loop below adds exactly those, so an
      // old entry and its replacement do not both go in.
      if (Status copied = CopyWhatIsRight(Archive, path, out); !copied) return copied;
      for (const TManifestEntry* entry : Archive.Entries) {
        if (Status added = AddObject(out, *entry); !added) return added;
      }
      if (!out.Save()) return Status::Error(GrfProblem(part.path(), out));
    }
    if (Status renamed = RenameFile(part.path(), path); !renamed) return renamed;
    part.Keep();
    fFolders.insert(ExtractFilePath(path));
    return Status::Ok();
  }

  // Into a new archive: every entry of the old one at `Path` that the
  // manifest does not name or names as it is.
  static Status CopyWhatIsRight(const TArchiveDifference& Archive, const std::string& Path,
                                TStorageGRF& Out) {
    auto opened = FileStream::OpenRead(Path);
    if (!opened) return Status::Ok();  // nothing of it to keep
    TStorageGRF old;
    // An old archive that cannot be opened is no error. When the check found it so, RebuildAll
    // listed every entry of the manifest, and the objects supply them all.
    if (!old.OpenStream(std::move(opened).value(), Path)) return Status::Ok();
    // The views point at names inside the manifest, which the difference already needs alive.
    std::unordered_set<std::string_view> replaced;
    for (const TManifestEntry* entry : Archive.Entries) replaced.insert(entry->Name);
    THashListEnumerator walk = old.Files.GetEnumerator();
    MemoryStream stored;
    while (walk.MoveNext()) {
      const PLeaf leaf = walk.Current();
      const TGRFEntry& record = *TStorageGRF::Entry(leaf);
      if (record.Deleted || !(record.Flags & kGRFFlagFile)) continue;
      if (replaced.contains(leaf->Name())) continue;
      // Emptied for each entry, so the bytes of a longer one before it cannot trail behind a
      // shorter one.
      stored.SetSize(0);
      stored.SetPosition(0);
      if (!old.ExtractToStreamRaw(leaf, stored)) {
        // What the manifest names comes from its object; anything else that
        // cannot be read was lost before the repair.
        continue;
      }
      // Sets the length to exactly what the record states, whatever length the extraction left in
      // the stream.
      stored.SetSize(record.CompressedSize);
      if (!Out.AddRawFlagged(leaf->Name(), stored, record.RealSize, record.Flags)) {
        return Status::Error(GrfProblem(Out.FileName() + ": " + std::string(leaf->Name()), Out));
      }
    }
    return Status::Ok();
  }

  // On systems such as Linux a rename is recorded in the folder, and flushing the file alone does
  // not make it last. Merged archives keep their file name and add no folder here.
  Status FlushFolders() {
    for (const std::string& folder : fFolders) {
      if (!FlushFolder(folder)) return Status::Error(folder + ": cannot flush the folder");
    }
    return Status::Ok();
  }

  const std::string& fFolder;
  const TObjectPlace& fPlace;
  const TApplyHooks& fHooks;
  std::set<std::string> fFolders;
};

}  // namespace

// Sums the same sizes the checker reports: one file of 300 bytes and an archive with stored
// entries of 100 and 50 give 450.
uint64_t BytesToCheck(const TClientManifest& Manifest) {
  uint64_t bytes = 0;
  for (const TManifestFile& file : Manifest.Files) bytes += file.Size;
  for (const TManifestArchive& archive : Manifest.Archives) {
    for (const TManifestEntry& entry : archive.Entries) bytes += entry.StoredSize;
  }
  return bytes;
}

Result<TClientDifference> CompareClient(const std::string& ClientFolder,
                                        const TClientManifest& Manifest, const TCheckHooks& Hooks) {
  TClientDifference difference;
  TChecker checker(ClientFolder, Hooks);
  // On an error or a stop the partly filled difference is dropped, so a caller does not get an
  // incomplete one.
  if (Status checked = checker.Check(Manifest, difference); !checked) return checked;
  return difference;
}

Status ApplyRepair(const std::string& ClientFolder, const TClientDifference& Difference,
                   const TObjectPlace& Place, const TApplyHooks& Hooks) {
  // The temporary applier lives to the end of this statement, so the references it holds stay
  // valid. An empty difference changes nothing and succeeds.
  return TApplier(ClientFolder, Place, Hooks).Apply(Difference);
}

// Hashes the output piece by piece as it is inflated, so the whole content need not be in memory.
// A file that cannot be opened is simply false, like one with wrong content.
bool InflatesTo(const std::string& Path, uint64_t Size, const std::string& Sha256Hex) {
  auto opened = FileStream::OpenRead(Path);
  if (!opened) return false;
  Sha256 hash;
  const InflateResult inflated =
      Inflate(**opened, -1, InflateFormat::kZlib, Size, [&hash](const char* bytes, size_t size) {
        hash.Update(bytes, size);
        return true;
      });
  // The hashes are compared as text, so Sha256Hex must use the same letter case as Sha256::Hex.
  return inflated && inflated.produced == Size && Sha256::Hex(hash.Finish()) == Sha256Hex;
}

}  // namespace vask
