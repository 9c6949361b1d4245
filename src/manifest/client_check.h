// Checking a client folder against its manifest, and making it match from
// the objects a repair fetched.
//
// CompareClient reads the client and says what differs: a file by its size,
// then by the SHA-256 of its content; an archive entry by its presence, its
// flags, its sizes, then by the SHA-256 of its stored bytes. Files and
// entries the manifest does not name are no concern of it. ApplyRepair then
// writes what differs: each file through a new file that takes the old
// one's name only once it is whole on the disk, each archive in one merge
// whose table is committed last (or, for an archive that is missing, cannot
// be read or is of another version, a new archive that takes the old one's
// place once whole), so that a repair cut short at any moment leaves every
// file and every entry either as it was or as the manifest says.
//
// Stored bytes are compared as an archive of ours reads them: deciphered,
// still compressed. Flags are compared without the cipher bits, which a
// merge drops with the cipher.
//
// Ownership: the difference points into the manifest it was made from,
// which must outlive it. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/result.h"

namespace vask {

// What a repair must do to one archive of the manifest.
struct TArchiveDifference {
  const TManifestArchive* Archive = nullptr;
  // Merge Entries into the archive as it is; else the archive is written
  // anew, of the manifest's version, from what the old one holds right
  // (when it can be read) and the objects of Entries.
  bool Rebuild = false;
  // Why it is written anew, for the status line ("missing", "cannot be
  // read", "version 0x200, not 0x300"); empty for a merge.
  std::string Why;
  std::vector<const TManifestEntry*> Entries;  // missing or differing
};

struct TClientDifference {
  std::vector<const TManifestFile*> Files;   // missing or differing
  std::vector<TArchiveDifference> Archives;  // only those with anything to do
  // The bytes of the objects to fetch, one each (files counted at their
  // content's size: their objects' sizes are not known before they come).
  uint64_t ObjectBytes = 0;
  size_t ObjectCount = 0;
  size_t EntryCount = 0;  // differing entries over all archives

  bool Empty() const { return Files.empty() && Archives.empty(); }
};

// The bytes CompareClient reads at most: every file's and every entry's.
uint64_t BytesToCheck(const TClientManifest& Manifest);

struct TCheckHooks {
  // Bytes checked so far of BytesToCheck; called now and then, from the
  // calling thread. May be empty.
  std::function<void(uint64_t Checked)> OnProgress;
  // Polled between pieces of work; true ends the check with an error.
  std::function<bool()> Stopped;
};

// What differs between the client in `ClientFolder` (with a trailing
// separator) and `Manifest`. Fails only when the check cannot be made: a
// stop, an archive of a version no repair can write that differs, or a
// file in the way of one that cannot be told apart (a folder where a file
// should be is only a difference).
Result<TClientDifference> CompareClient(const std::string& ClientFolder,
                                        const TClientManifest& Manifest, const TCheckHooks& Hooks);

// Where the object of a file or entry lies once fetched.
using TObjectPlace = std::function<std::string(const std::string& ObjectPath)>;

struct TApplyHooks {
  // The file or archive about to be written, as the manifest names it.
  std::function<void(const std::string& Name)> OnItem;
  // An archive was changed (its path), for the compaction after the run.
  std::function<void(const std::string& Path)> OnArchiveChanged;
};

// Makes the client match `Difference` from the objects at `Place`, which
// are whole and checked (a file's object deflated, an entry's its stored
// bytes). On failure, what was written before stays written, each file and
// archive whole; the message names what failed and why.
Status ApplyRepair(const std::string& ClientFolder, const TClientDifference& Difference,
                   const TObjectPlace& Place, const TApplyHooks& Hooks);

// Whether the SHA-256 of the zlib stream in the file at `Path`, inflated,
// is `Sha256` (64 hex digits) and its length `Size`.
bool InflatesTo(const std::string& Path, uint64_t Size, const std::string& Sha256);

}  // namespace vask
