/*
 * Records a client folder as a manifest and a store of objects whose paths come from SHA-256
 * hashes. RunSnapshot parses the words, then walks the folder and sorts what it finds into plain
 * files and GRF archives. Plain files are stored deflated, archive entries as their stored bytes,
 * and the manifest notes names, sizes and hashes. ObjectStore skips objects already present, so a
 * later run into the same folder adds only what is new. The manifest is written after the objects
 * it names, so an earlier failure may leave objects behind but no new manifest.
 */
#include "snapshot_command.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_walk.h"
#include "manifest/manifest.h"
#include "platform/deflate.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace vask::pack {

namespace {

constexpr const char* kManifestName = "client.manifest";
// Written under this suffix beside their place, then renamed.
constexpr const char* kPartSuffix = ".part";

// Only A to Z change, whatever the locale; bytes of other alphabets are compared as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string Slashed(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// "*" any run of characters but "/", "?" one of them; ASCII letters in any
// case, as the game finds its files.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  // matched[j]: the pattern so far matches the first j characters of name.
  std::vector<bool> matched(name.size() + 1, false);
  matched[0] = true;
  for (const char p : pattern) {
    // Starts all false, so after any character but "*" the empty start of the name no longer
    // matches.
    std::vector<bool> next(name.size() + 1, false);
    if (p == '*') {
      for (size_t j = 0; j <= name.size(); ++j) {
        // A "*" either takes nothing, matched[j], or lengthens its run by one character, next[j -
        // 1], unless that is "/". So "*.grf" matches "a.grf" but not "a/b.grf": the run stops
        // after "a", and the "." of the pattern meets "/".
        next[j] = matched[j] || (j > 0 && next[j - 1] && name[j - 1] != '/');
      }
    } else {
      for (size_t j = 1; j <= name.size(); ++j) {
        const char c = name[j - 1];
        next[j] = matched[j - 1] && (p == '?' ? c != '/' : LowerAscii(p) == LowerAscii(c));
      }
    }
    matched = std::move(next);
  }
  return matched[name.size()];
}

// A pattern that matches a folder leaves out everything in it.
bool Excluded(const std::vector<std::string>& patterns, const std::string& name) {
  // Tries each leading folder and at last the whole name: for "data/wav/a.wav" that is "data",
  // "data/wav" and "data/wav/a.wav". In the last round `end` is npos, and substr then takes
  // everything.
  for (size_t end = name.find('/');; end = name.find('/', end + 1)) {
    const std::string_view part = std::string_view(name).substr(0, end);
    for (const std::string& pattern : patterns) {
      if (GlobMatches(pattern, part)) return true;
    }
    if (end == std::string::npos) return false;
  }
}

std::optional<uint32_t> ParsePatch(const std::string& text) {
  // Ten digits are the length of 4294967295. Any ten digits fit 64 bits, so the loop cannot
  // overflow and one range check after it is enough. 0 is accepted.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// `path` absolute, "/" between folders and one at the end, for comparing.
std::string FolderKey(const std::string& path) {
  std::string key = Slashed(FullPath(path));
  // The closing "/" makes a prefix test stop at a folder's end: "/srv/client2/" does not begin
  // with "/srv/client/".
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

// Where OUT_DIR lies in CLIENT_DIR ("" when it does not; "/" when it is
// CLIENT_DIR itself).
std::string OutInClient(const std::string& client, const std::string& out) {
  const std::string client_key = FolderKey(client);
  const std::string out_key = FolderKey(out);
  if (out_key.size() < client_key.size()) return {};
#if defined(_WIN32)
  const bool inside = SameLetters(out_key.substr(0, client_key.size()), client_key);
#else
  const bool inside = out_key.compare(0, client_key.size(), client_key) == 0;
#endif
  if (!inside) return {};
  if (out_key.size() == client_key.size()) return "/";
  // Cuts off the client's part and the closing "/": "/srv/client/" (12 characters) and
  // "/srv/client/out/" (16) leave 3 characters from position 12, "out".
  return out_key.substr(client_key.size(), out_key.size() - client_key.size() - 1);
}

// Writes `bytes` whole at `path` or not at all.
Status WriteWhole(const std::string& path, const std::string& bytes) {
  TemporaryFile part(path + kPartSuffix);
  DeleteFile(part.path());
  Status written = WriteWholeFile(part.path(), bytes);
  // Renaming last is what lets ObjectStore::Put take an object that exists as a complete one.
  if (written) written = RenameFile(part.path(), path);
  if (written) part.Keep();
  return written;
}

// Holds objects under paths derived from their content's hash, so equal contents share one object.
// The counters cover what this run wrote, not what was there before.
class ObjectStore {
 public:
  explicit ObjectStore(std::string root) : root_(WithTrailingSeparator(std::move(root))) {}

  // Puts the object `relative` in the store unless it is there; `make`
  // gives its bytes.
  Status Put(const std::string& relative, const std::function<std::string()>& make) {
    const std::string path = root_ + relative;
    // The path follows from the hash, so a file there already has the right content. `make` is
    // then not called, which spares the compression on a repeated run and for duplicates within
    // one run.
    if (FileExists(path)) return Status::Ok();
    if (!CreateDirectories(ExtractFilePath(path))) {
      return Status::Error(ExtractFilePath(path) + ": cannot create the folder");
    }
    const std::string bytes = make();
    if (Status written = WriteWhole(path, bytes); !written) return written;
    ++written_;
    // Counts the bytes as stored, so for plain files the deflated size.
    bytes_ += bytes.size();
    return Status::Ok();
  }

  size_t written() const { return written_; }
  uint64_t bytes() const { return bytes_; }

 private:
  std::string root_;
  size_t written_ = 0;
  uint64_t bytes_ = 0;
};

struct Found {
  std::string name;  // "/" between folders
  std::string path;
};

std::string ArchiveProblem(const std::string& what, const TStorage& storage) {
  // The storage's own text is preferred; `what` is used only when there is none and the bare error
  // name needs a place.
  if (!storage.ErrorText().empty()) return storage.ErrorText();
  return what + ": " + std::string(StorageErrorName(storage.LastError()));
}

// Fills in the version and the entries; the caller sets the name. Entries follow the order of the
// archive's enumerator, and the first one that fails ends the whole snapshot.
Status SnapshotArchive(const Found& found, TManifestArchive& archive, ObjectStore& store) {
  auto file = FileStream::OpenRead(found.path);
  if (!file) return file.status();
  TStorageGRF grf;
  if (!grf.OpenStream(std::move(file).value(), found.path)) {
    return Status::Error(ArchiveProblem(found.path, grf));
  }
  archive.Version = grf.Version;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& record = *TStorageGRF::Entry(leaf);
    // A folder record holds no bytes; a deleted one is no longer there.
    if (record.Deleted || !(record.Flags & kGRFFlagFile)) continue;
    const std::string name(leaf->Name());
    const std::string where = found.name + ": " + name;
    if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
      return Status::Error(where + ": " + problem);
    }
    MemoryStream stored;
    if (!grf.ExtractToStreamRaw(leaf, stored)) return Status::Error(ArchiveProblem(where, grf));
    // The hash is taken over the stored bytes, which are also what goes into the store, without
    // the Deflate that plain files get. The entry below records both the real size and this stored
    // size.
    const std::string hash = Sha256::HexOf(stored.data());
    // An empty hash means that hashing failed. Going on would give different contents the same
    // object path.
    if (hash.empty()) return Status::Error("SHA-256 is not available");
    const std::string& bytes = stored.data();
    // Capturing by reference is enough, since Put calls the function, if at all, before it
    // returns.
    if (Status put = store.Put(EntryObjectPath(hash), [&bytes] { return bytes; }); !put) {
      return put;
    }
    // The flags as a repair writes the entry: its stored bytes are read
    // deciphered, and go in so.
    const uint32_t flags =
        kGRFFlagFile | (record.Flags & ~uint32_t{kGRFFlagMixedCipher | kGRFFlagHeaderCipher});
    archive.Entries.push_back(
        {name, flags, record.RealSize, static_cast<uint32_t>(bytes.size()), hash});
  }
  return Status::Ok();
}

}  // namespace

int RunSnapshot(const Args& args) {
  std::vector<std::string> folders;
  std::vector<std::string> grf_names;
  std::vector<std::string> excludes;
  std::optional<uint32_t> patch;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--patch" || word == "--grf" || word == "--exclude") {
      if (i + 1 == args.size()) return UsageError(kSnapshotUsage);
      const std::string& value = args[++i];
      if (word == "--patch") {
        // A second --patch is a usage error, while --grf and --exclude add up.
        if (patch) return UsageError(kSnapshotUsage);
        patch = ParsePatch(value);
        if (!patch) return Fail("--patch " + value + ": not a number from 0 to 4294967295");
      } else if (word == "--grf") {
        grf_names.push_back(Slashed(value));
      } else {
        excludes.push_back(value);
      }
    } else if (word.starts_with("--")) {
      return UsageError(kSnapshotUsage);
    } else {
      folders.push_back(word);
    }
  }
  if (folders.size() != 2) return UsageError(kSnapshotUsage);
  const std::string& client = folders[0];
  const std::string& out = folders[1];
  if (!DirectoryExists(client)) return Fail(client + ": no such folder");
  // An output folder inside the client is allowed. Its place is kept so that the walk can pass
  // over it, or objects and manifests of earlier runs would be recorded as client files.
  const std::string out_in_client = OutInClient(client, out);
  if (out_in_client == "/") return Fail(out + ": is the client folder itself");

  std::vector<Found> files;
  std::vector<Found> archives;
  std::vector<bool> grf_seen(grf_names.size(), false);
  const Status walked = WalkFolder(client, [&](const WalkedEntry& entry) {
    // Folders get no record of their own, so an empty one leaves no trace in the manifest.
    if (entry.is_directory) return Status::Ok();
    const std::string name = Slashed(entry.name);
    if (!out_in_client.empty() &&
        (name.starts_with(out_in_client + "/") || name == out_in_client)) {
      return Status::Ok();
    }
    // Runs before the name check, so an excluded file with an unfit name does not stop the run. An
    // archive that is both named by --grf and excluded is never marked as seen and fails after the
    // walk.
    if (Excluded(excludes, name)) return Status::Ok();
    bool archive = false;
    if (grf_names.empty()) {
      // Without --grf, archives are the .grf files at the top in any letter case: "data.GRF" is
      // one, while "sub/x.grf" is stored as a plain file.
      archive = name.find('/') == std::string::npos && name.size() > 4 &&
                SameLetters(std::string_view(name).substr(name.size() - 4), ".grf");
    } else {
      for (size_t i = 0; i < grf_names.size(); ++i) {
        // The loop goes on after a match, so a name given twice is marked as seen in both places.
        if (SameLetters(grf_names[i], name)) archive = grf_seen[i] = true;
      }
    }
    if (const std::string problem = FileNameProblem(name); !problem.empty()) {
      return Status::Error(entry.path + ": " + problem);
    }
    (archive ? archives : files).push_back({name, entry.path});
    return Status::Ok();
  });
  if (!walked) return Fail(walked.message());
  for (size_t i = 0; i < grf_names.size(); ++i) {
    // Reported before the output folder is created, rather than leaving a named archive out of the
    // manifest.
    if (!grf_seen[i]) return Fail(grf_names[i] + ": no such archive in " + client);
  }

  if (!CreateDirectories(out)) return Fail(out + ": cannot create the folder");
  ObjectStore store(out);
  TClientManifest manifest;
  manifest.Patch = patch;
  for (const Found& found : files) {
    Result<std::string> content = ReadWholeFile(found.path);
    if (!content) return Fail(content.message());
    // Hash and size in the manifest describe the file's plain content, although the object holds
    // it deflated. One file at a time is held in memory.
    const std::string hash = Sha256::HexOf(*content);
    if (hash.empty()) return Fail("SHA-256 is not available");
    const std::string& bytes = *content;
    if (Status put = store.Put(FileObjectPath(hash), [&bytes] { return Deflate(bytes); }); !put) {
      return Fail(put.message());
    }
    manifest.Files.push_back({found.name, content->size(), hash});
  }
  size_t entries = 0;
  for (const Found& found : archives) {
    TManifestArchive archive;
    archive.Name = found.name;
    if (Status done = SnapshotArchive(found, archive, store); !done) return Fail(done.message());
    entries += archive.Entries.size();
    manifest.Archives.push_back(std::move(archive));
  }

  // What the patcher will read must read back as what was found (two
  // entries of one name in an archive would not).
  const std::string text = manifest.Write();
  if (Result<TClientManifest> back = TClientManifest::Parse(text); !back) {
    return Fail("the manifest would not read back: " + back.message());
  }
  if (Status written = WriteWhole(WithTrailingSeparator(out) + kManifestName, text); !written) {
    return Fail(written.message());
  }
  std::printf("%zu files, %zu entries in %zu archives, %zu objects written (%llu bytes)\n",
              manifest.Files.size(), entries, manifest.Archives.size(), store.written(),
              static_cast<unsigned long long>(store.bytes()));
  // Output is buffered, so a failed write may show up only here; by then the manifest is already
  // in place.
  if (std::fflush(stdout) != 0) return Fail("cannot write the summary");
  return kExitOk;
}

}  // namespace vask::pack
