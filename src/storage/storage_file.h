// The client folder as the target of a patch: entries become ordinary files
// under the folder, delete entries remove files. Write-only: there is no file
// table, the folder cannot be opened as a source (CheckHeader is always
// false) and Open accepts any path.
//
// A file is written to a temporary file beside it, pushed to the disk and
// then renamed over the old one, so a write that fails half way (disk full,
// a folder that cannot be created, damaged compressed data) leaves the old
// file exactly as it was and no temporary file behind. The new file keeps
// the old one's permission bits, and its owner and group as far as the
// process may give them; a file that is new gets the mode any new file gets.
//
// Between Open and Save the new files are written in batches: each is
// written and handed to the disk at once, and a batch (a few dozen files or
// tens of MiB, and any file the patch writes or deletes again) is then
// pushed to the disk and renamed into place together, which costs a disk
// commit per batch rather than per file. Save completes the last batch and
// flushes every folder a file was renamed into, so a patch counts as
// applied only once its renames are on the disk too; Close without Save
// drops the batch that was not completed: those old files stay as they
// were. Without an Open every write completes before it returns. A failure
// to push or rename a file of a batch fails the write or Save that
// completes it, and names the file in ErrorText.
//
// A file another process holds open is in use even when that process takes
// no lock (a game under Wine): Open looks once at what other processes hold
// open, and the writes and deletes until Close ask that picture; without an
// Open each replace or delete looks for itself.
//
// Results, for whoever applies a patch through this storage:
//   Add, AddRaw  false + seInvalidOperation  the name is absolute, has a ".."
//                                            component, a zero byte, or names
//                                            a folder
//                false + seFileInUse         the file exists and another
//                                            handle denies writing it, another
//                                            process holds it open, or it
//                                            cannot be opened for writing
//                false + seDataCorrupt       the data cannot be read, does not
//                                            inflate, or inflates to more than
//                                            its stated size (AddRaw)
//                false + seOpenFailed        the file cannot be written: a
//                                            folder in the way or not
//                                            creatable, a directory where the
//                                            file goes, disk full, rename
//                                            refused
//   Delete       false + seFileNotFound      no file of that name (missing, or
//                                            a folder, which is never removed):
//                                            the name is already absent
//                false + seFileInUse         the file is held by another handle
//                                            or open in another process
//                false + seOpenFailed        the file could not be removed
//
// Names are byte strings in the ANSI code page, with "\" (or "/") between
// folders, relative to the client folder, and are looked up there without
// regard to letter case (ResolveNameCase): a name in another case writes or
// deletes the file that exists; missing parent folders are created in the
// case the name gives. Callers check the names of a patch before applying
// it; this storage refuses unsafe names all the same.
//
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "storage/storage.h"

namespace vask {

class TStorageFile final : public TStorage {
 public:
  // Files go under `ClientFolder` (an empty one: the current folder).
  TStorageFile(TMemoryManager* AMemory, const std::string& ClientFolder);
  ~TStorageFile() override;

  using TStorage::Add;
  using TStorage::Delete;

  // Takes the picture of the files other processes hold open, which the
  // writes and deletes until Close go by. `FileName` is not used; true.
  bool Open(const std::string& FileName) override;
  void Close() override;
  // Completes the writes of the batch and flushes the folders they went to.
  bool Save() override;

  // Writes the plain bytes of `Data`, from its start, as the file `Name`.
  bool Add(std::string_view Name, Stream& Data) override;
  // Inflates the zlib stream in `Data` (from its start) into the file
  // `Name`. `Size` is the inflated size the patch states: more output than
  // that is refused. No data at all with a size of 0 is an empty file.
  bool AddRaw(std::string_view Name, Stream& Data, uint32_t Size) override;
  // Removes the file `Name`; folders stay.
  bool Delete(std::string_view Name) override;
  // There is nothing to walk: sets seInvalidOperation and calls nothing.
  void ExtractAll(const TExtractCallBack& CallBack) override;

  // The folder names are resolved against, with a trailing separator
  // unless it is empty.
  const std::string& ClientFolder() const { return fClientFolder; }
  void SetClientFolder(const std::string& Folder);

 private:
  struct TPending;

  template <class Fill>
  bool WriteFile(std::string_view Name, Fill&& fill);
  // Pushes one new file to the disk and renames it over the old one.
  bool Complete(TPending& Pending);
  // Completes the batch in the order it was written; stops at a failure.
  bool CompletePending();
  // Whether another process holds the existing file `Path` open.
  bool OpenElsewhere(const std::string& Path) const;

  std::string fClientFolder;
  std::optional<FilesOpenElsewhere> fOpenElsewhere;  // from Open to Close
  bool fBatching = false;                            // from Open to Close
  std::vector<std::unique_ptr<TPending>> fPending;
  std::unordered_set<std::string> fPendingNames;  // their paths, case folded
  uint64_t fPendingBytes = 0;
  std::set<std::string> fRenamedIn;  // folders to flush at Save
};

}  // namespace vask
