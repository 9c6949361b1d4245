/*
 * Brings the client in line with the manifest in fixed stages: get and check the manifest, remove
 * leftovers, compare, stage every missing object, apply, clean up. Each stage relies on the one
 * before it, and any failure or a stop before applying returns mrrError at once, leaving staged
 * objects for the next attempt. Run drives it all, while the helpers above it decide what counts
 * as a leftover, whether a staged object can be reused and how amounts are worded. Byte totals
 * feed both the status text and the bar, which must use the same KiB scale.
 */
#include "pipeline/repair_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "manifest/client_check.h"
#include "pipeline/fetcher.h"
#include "pipeline/modules.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace vask {

namespace {

constexpr int64_t kShowEveryMs = 250;
// The bar counts KiB: a client of terabytes still fits its integers.
constexpr unsigned kBarShift = 10;

int64_t TickMs() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // The steady clock only moves forward, so a change of the system time can neither stall the
  // progress display nor flood it.
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "1.2 GiB" and the like.
std::string ByteText(uint64_t Bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(Bytes);
  size_t unit = 0;
  // 1536 is divided once and gives "1.5 KiB"; 1023 is not divided and prints as "1023 B". The
  // second condition stops at the last unit, so 2048 TiB prints as "2048.0 TiB" instead of reading
  // past the table.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // Enough for any input: the largest 64-bit count prints as "16777216.0 TiB".
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(Bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string CountText(size_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

bool EndsWith(const std::string& Text, std::string_view End) { return Text.ends_with(End); }

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "c_87FB6411.tmp": one character, "_", four or more upper-case hex digits.
bool IsDownloadTempName(const std::string& Name) {
  if (!EndsWith(Name, ".tmp")) return false;
  const size_t underscore = Name.rfind('_');
  // The underscore's byte index is the length of what precedes it, and a UTF-8 character takes one
  // to four bytes. "ab_1234.tmp" is refused below, since its index is 2 but "a" is a single-byte
  // character.
  if (underscore == std::string::npos || underscore == 0 || underscore > 4) return false;
  // One character: one byte, or the bytes of one multi-byte character.
  if (underscore > 1 && static_cast<unsigned char>(Name[0]) < 0x80) return false;
  // For "c_87FB6411.tmp" this is 14 - 4 - 1 - 1 = 8. It cannot wrap below zero: ".tmp" holds no
  // underscore, so the last one lies before the extension.
  const size_t digits = Name.size() - 4 - underscore - 1;
  if (digits < 4) return false;
  for (size_t i = underscore + 1; i < Name.size() - 4; ++i) {
    if (!IsUpperHex(Name[i])) return false;
  }
  return true;
}

// One object to fetch, and the name its status texts show.
struct TWanted {
  bool File = false;
  uint64_t Size = 0;  // a file's content, an entry's stored bytes
  std::string Sha256;
  std::string Shown;
};

// Whether the object already at `Path` is the one wanted.
bool Holds(const std::string& Path, const TWanted& Object) {
  // A file's size and hash describe its content, so the object has to be inflated to compare them;
  // an entry's describe the stored bytes, which are hashed as they are. An entry object that
  // cannot be read counts as not held and is fetched.
  if (Object.File) return InflatesTo(Path, Object.Size, Object.Sha256);
  const Result<std::string> bytes = ReadWholeFile(Path);
  return bytes && bytes->size() == Object.Size && Sha256::HexOf(*bytes) == Object.Sha256;
}

// Works from the inside out, so that each folder has been emptied when its own turn comes. Results
// are ignored: something that cannot be deleted stays behind without failing the repair.
void RemoveFolderTree(const std::string& Folder) {
  const Result<std::vector<DirEntry>> entries = ListDirectory(Folder);
  if (entries) {
    for (const DirEntry& entry : *entries) {
      const std::string path = WithTrailingSeparator(Folder) + entry.name;
      if (entry.is_directory) {
        RemoveFolderTree(path);
      } else {
        DeleteFile(path);
      }
    }
  }
  DeleteEmptyFolder(Folder);
}

// Whether two paths name one file, as the system compares names.
bool SamePath(const std::string& A, const std::string& B) {
  // Both are made full first, so that a relative and an absolute spelling of one file compare
  // equal.
  const std::string a = FullPath(A);
  const std::string b = FullPath(B);
#ifdef _WIN32
  return SameTextAscii(a, b);
#else
  return a == b;
#endif
}

// The manifest without the files the patcher keeps itself: the running
// program (a newer build comes through its own update, and Windows replaces
// no running program) and the state file. A snapshot of a folder the
// operator patched with this patcher names both.
TClientManifest WithoutPatcherFiles(TClientManifest Manifest, const std::string& ClientFolder,
                                    const std::vector<std::string>& Own) {
  // Only the list of files is filtered, never the archives. The manifest came in by value, so the
  // caller's parsed copy keeps its entries.
  std::erase_if(Manifest.Files, [&](const TManifestFile& file) {
    const std::string path = ClientFolder + ResolveNameCase(ClientFolder, file.Name);
    return std::any_of(Own.begin(), Own.end(),
                       [&path](const std::string& own) { return SamePath(path, own); });
  });
  return Manifest;
}

}  // namespace

size_t TModuleRepair::RemoveLeftovers(const std::string& ClientFolder,
                                      const TClientManifest& Keep) {
  // Names are compared exactly as the manifest spells them, with "/" between folders, which is the
  // form the walk below builds.
  std::set<std::string> kept;
  for (const TManifestFile& file : Keep.Files) kept.insert(file.Name);
  for (const TManifestArchive& archive : Keep.Archives) kept.insert(archive.Name);
  size_t removed = TFetcher::DiscardEmptyKeptParts(ClientFolder);
  // `Relative`: the folder's name in the client, "/" between folders.
  const auto walk = [&](const auto& self, const std::string& Relative) -> void {
    const Result<std::vector<DirEntry>> entries = ListDirectory(ClientFolder + Relative);
    // A folder that cannot be listed is skipped, and the walk goes on with the others.
    if (!entries) return;
    for (const DirEntry& entry : *entries) {
      const std::string name = Relative + entry.name;
      if (entry.is_directory) {
        // Objects staged by an earlier repair must survive for reuse. The whole relative name is
        // compared, so only the staging folder at the top is passed over, not a folder of that
        // name deeper down.
        if (name != kStagingFolder) self(self, name + "/");
        continue;
      }
      if (kept.contains(name)) continue;
      const bool leftover = EndsWith(name, ".vasknew") || EndsWith(name, ".vaskrepack") ||
                            (Relative.empty() && IsDownloadTempName(name));
      // Only files really deleted are counted; one that is still in use stays and does not stop
      // the walk.
      if (leftover && DeleteFile(ClientFolder + name)) ++removed;
    }
  };
  walk(walk, "");
  return removed;
}

// Puts the reason on the status line and on stderr, and returns mrrError so that a caller can
// report and leave in one statement.
TModuleRunResult TModuleRepair::Fail(const std::string& Why) {
  fWorker.SetStatus(FormatLangTemplate(fWorker.Context().Language.LangRepairFailed(), Why));
  std::fprintf(stderr, "vaskpatcher: the repair failed: %s\n", Why.c_str());
  return mrrError;
}

void TModuleRepair::ShowProgress(const std::string& Template, uint64_t Done, uint64_t Total,
                                 bool Now) {
  const int64_t now = TickMs();
  // Skipped calls lose nothing, as each carries the full count so far. The first and last update
  // of a stage pass `Now`, or the display could stop short of the total.
  if (!Now && now - fLastShownMs < kShowEveryMs) return;
  fLastShownMs = now;
  fWorker.SetStatus(FormatLangTemplate(Template, ByteText(Done) + " of " + ByteText(Total)));
  // Shifted like the maximum set in Run: 5 MiB is 5242880 bytes and moves the bar to 5120.
  // Changing one scale without the other would break the bar.
  fWorker.SignalUI("progress", uePart, CountPayload(static_cast<int64_t>(Done >> kBarShift)));
}

TModuleRunResult TModuleRepair::Run() {
  if (!fWorker.RepairRequested()) return mrrSuccess;
  TWorkerContext& context = fWorker.Context();
  if (!context.RemoteConfig) throw std::logic_error("a repair needs the remote configuration");
  const TLanguage& language = context.Language;
  const std::string& name = context.RemoteConfig->ClientManifest();
  if (name.empty()) {
    fWorker.SetStatus(language.LangRepairUnavailable());
    return mrrError;
  }

  // The manifest, from the server itself, as the signed release names it.
  fWorker.SetStatus(FormatLangTemplate(language.LangGettingFile(), name));
  MemoryStream buffer;
  switch (FetchFromRoot(fWorker, name, buffer)) {
    case TRootFetch::kNoClient: return mrrError;
    case TRootFetch::kFailed:
      // A fetch cut short by the player's own stop ends without an error text.
      if (fWorker.StopRequested()) return mrrError;
      fWorker.SetStatus(FormatLangTemplate(language.LangFailedToGet(), name));
      return mrrError;
    case TRootFetch::kOk: break;
  }
  // Hashed over the raw bytes and before parsing, so nothing a rejected manifest says is acted on.
  if (!context.Checksums.Admits(name, Sha256::HexOf(buffer.data()))) {
    fWorker.SetStatus(FormatLangTemplate(language.LangReleaseMismatch(), name));
    return mrrError;
  }
  const Result<TClientManifest> parsed = TClientManifest::Parse(buffer.data());
  if (!parsed) return Fail(name + ": " + parsed.message());
  const std::string& folder = context.ClientFolder;
  const TClientManifest manifest =
      WithoutPatcherFiles(*parsed, folder, {context.PatcherPath, context.Database.FileName()});
  // Has to wait for the manifest, whose names decide which files stay despite a leftover's ending.
  RemoveLeftovers(folder, manifest);

  // What differs.
  const uint64_t to_check = BytesToCheck(manifest);
  fWorker.SignalUI("progress", uePart, IntegerPayload(0));
  fWorker.SignalUI("progress", ueMax, CountPayload(static_cast<int64_t>(to_check >> kBarShift)));
  ShowProgress(language.LangRepairChecking(), 0, to_check, true);
  TCheckHooks check_hooks;
  check_hooks.OnProgress = [&](uint64_t checked) {
    ShowProgress(language.LangRepairChecking(), checked, to_check);
  };
  check_hooks.Stopped = [this] { return fWorker.StopRequested(); };
  // The result refers to files, archives and entries by pointer, so `manifest` must stay alive and
  // unchanged until ApplyRepair has returned.
  const Result<TClientDifference> compared = CompareClient(folder, manifest, check_hooks);
  if (!compared) {
    if (fWorker.StopRequested()) return mrrError;
    return Fail(compared.message());
  }
  const TClientDifference& difference = *compared;
  ShowProgress(language.LangRepairChecking(), to_check, to_check, true);

  const std::string staging = folder + kStagingFolder + "/";
  if (!difference.Empty()) {
    // Every object first: a repair that cannot get them all changes nothing.
    std::map<std::string, TWanted> wanted;  // by object path
    for (const TManifestFile* file : difference.Files) {
      // Keyed by object path: several files or entries that share one object cause a single
      // download, shown under the first one's name.
      wanted.try_emplace(ObjectPath(*file), TWanted{true, file->Size, file->Sha256, file->Name});
    }
    for (const TArchiveDifference& archive : difference.Archives) {
      for (const TManifestEntry* entry : archive.Entries) {
        wanted.try_emplace(ObjectPath(*entry), TWanted{false, entry->StoredSize, entry->Sha256,
                                                       archive.Archive->Name + ": " + entry->Name});
      }
    }
    if (!CreateDirectories(staging)) return Fail(staging + ": cannot create the folder");
    const uint64_t to_fetch = difference.ObjectBytes;
    uint64_t fetched = 0;
    fWorker.SignalUI("progress", uePart, IntegerPayload(0));
    fWorker.SignalUI("progress", ueMax, CountPayload(static_cast<int64_t>(to_fetch >> kBarShift)));
    ShowProgress(language.LangRepairFetching(), 0, to_fetch, true);
    std::unique_ptr<TFetcher> fetcher = fWorker.NewFetcher();
    fetcher->SetOnWork([&](TNetworkComponent&, int64_t received) {
      // `received` covers the current object only, so the finished ones are added: with 3 MiB done
      // and 1 MiB arrived, 4 MiB is shown.
      ShowProgress(language.LangRepairFetching(), fetched + static_cast<uint64_t>(received),
                   to_fetch);
    });
    for (const auto& [object, want] : wanted) {
      if (fWorker.StopRequested()) return mrrError;
      // ApplyRepair is given the same mapping from object to staged path further down; the two
      // must stay in step or it will not find the objects.
      const std::string path = staging + ExtractFileName(object);
      // An object left by an earlier repair is used only if it still matches. Otherwise it is
      // deleted and fetched afresh.
      if (!Holds(path, want)) {
        DeleteFile(path);
        const TWanted& check = want;
        const bool got = fetcher->Fetch(
            object, path, want.Shown, [&check](const std::string& part, const std::string& digest) {
              return check.File ? InflatesTo(part, check.Size, check.Sha256)
                                : digest == check.Sha256;
            });
        if (!got) {
          if (fWorker.StopRequested()) return mrrError;
          fWorker.SetStatus(FormatLangTemplate(language.LangFailedToGet(), want.Shown));
          std::fprintf(stderr, "vaskpatcher: the repair failed: %s (%s) could not be fetched\n",
                       object.c_str(), want.Shown.c_str());
          return mrrError;
        }
      }
      // Reused objects count as well, so the bar also advances over what needed no download.
      fetched += want.Size;
      ShowProgress(language.LangRepairFetching(), fetched, to_fetch);
    }
    ShowProgress(language.LangRepairFetching(), to_fetch, to_fetch, true);
    fetcher.reset();

    // Then into the client, each file and archive whole or not at all. A
    // stop now still lets it finish: everything it needs is here.
    fWorker.SignalUI("LockUI", ueNone);
    TApplyHooks apply_hooks;
    apply_hooks.OnItem = [&](const std::string& item) {
      fWorker.SetStatus(FormatLangTemplate(language.LangRepairApplying(), item));
    };
    // A merged archive may now be past its limit, as after patches.
    apply_hooks.OnArchiveChanged = [this](const std::string& path) {
      fWorker.NoteArchiveChanged(path);
    };
    const Status applied = ApplyRepair(
        folder, difference,
        [&staging](const std::string& object) { return staging + ExtractFileName(object); },
        apply_hooks);
    // Sent before the result is looked at, so that a failed apply does not leave the UI locked.
    fWorker.SignalUI("UnlockUI", ueNone);
    if (!applied) return Fail(applied.message());
  }

  // Reached only when the client was intact or the apply succeeded, so the staged objects have
  // served their purpose. An intact client may still have a staging folder from an earlier failed
  // repair.
  RemoveFolderTree(folder + kStagingFolder);
  TFetcher::DiscardKeptParts(folder);
  // Also set when nothing differed, because the client then matches the manifest just the same.
  // With 120 here, the patch list goes on from the first number above 120; a manifest without a
  // number leaves the current one alone.
  if (manifest.Patch) fWorker.SetPatchID(*manifest.Patch);
  if (difference.Empty()) {
    fWorker.SetStatus(language.LangRepairIntact());
  } else {
    // Two files and one entry give "2 files, 1 archive entry". An archive can differ without any
    // entry to fetch; if that is all there was, the archives are counted instead, as in "1
    // archive".
    std::string what;
    if (!difference.Files.empty()) what = CountText(difference.Files.size(), "file", "files");
    if (difference.EntryCount != 0) {
      if (!what.empty()) what += ", ";
      what += CountText(difference.EntryCount, "archive entry", "archive entries");
    }
    if (what.empty()) what = CountText(difference.Archives.size(), "archive", "archives");
    fWorker.SetStatus(FormatLangTemplate(language.LangRepairDone(), what));
  }
  return mrrSuccess;
}

}  // namespace vask
