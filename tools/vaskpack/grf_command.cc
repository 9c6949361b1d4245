// vaskpack grf: create, list, read, change, check and repack GRF archives.
#include "grf_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "storage/grf_repack.h"
#include "storage/storage_grf.h"

namespace vask::pack {

namespace {

constexpr const char* kNewUsage = "grf new FILE [--version 0x200|0x300]";
constexpr const char* kListUsage = "grf list FILE";
constexpr const char* kCatUsage = "grf cat FILE NAME";
constexpr const char* kAddUsage = "grf add FILE NAME=PATH...";
constexpr const char* kDeleteUsage = "grf delete FILE NAME...";
constexpr const char* kVerifyUsage = "grf verify FILE";
constexpr const char* kRepackUsage = "grf repack FILE";
constexpr const char* kConvertUsage = "grf convert FILE --version 0x200|0x300";

// Opens an archive for reading only: nothing is created, nothing written,
// and others may go on reading it.
bool OpenForReading(TStorageGRF& grf, const std::string& path, std::string& error) {
  auto file = FileStream::OpenRead(path);
  if (!file) {
    error = file.message();
    return false;
  }
  // The stream is handed over by move, so from here the archive object holds the open file. On
  // failure the reason comes from grf itself, while the branch above takes it from the file
  // system.
  if (!grf.OpenStream(std::move(file).value(), path)) {
    error = GrfProblem(path, grf);
    return false;
  }
  return true;
}

// One row of a listing. The name is a copy, but leaf and entry come from the archive's own list,
// so rows are for use while that TStorageGRF is alive and unchanged.
struct Listed {
  std::string name;
  PLeaf leaf;
  const TGRFEntry* entry;
};

// Live entries, by name as bytes.
std::vector<Listed> SortedEntries(const TStorageGRF& grf) {
  std::vector<Listed> entries;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry* entry = TStorageGRF::Entry(walk.Current());
    if (!entry->Deleted)
      entries.push_back({std::string(walk.Current()->Name()), walk.Current(), entry});
  }
  // std::string compares as unsigned bytes, so the order depends on neither the locale nor the
  // order in which the enumerator walks. List and Verify thus report entries in the same sequence.
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return entries;
}

// "0x200" or "0x300" after --version; nothing for anything else.
std::optional<uint32_t> VersionOption(const Args& args, size_t at) {
  // The option must be the last two words: with at = 1, exactly three words are accepted. Trailing
  // extras are refused, and a true result also proves that args[0] exists.
  if (args.size() != at + 2 || args[at] != "--version") return std::nullopt;
  if (args[at + 1] == "0x200") return 0x200;
  if (args[at + 1] == "0x300") return 0x300;
  return std::nullopt;
}

int New(const Args& args) {
  if (args.size() != 1 && args.size() != 3) return UsageError(kNewUsage);
  // One word means the default 0x200. With three words VersionOption decides, and its empty result
  // becomes a usage error below.
  const std::optional<uint32_t> version = args.size() == 1 ? 0x200 : VersionOption(args, 1);
  if (!version) return UsageError(kNewUsage);
  const std::string& path = args[0];
  // Checked before CreateNew so that an existing file is not replaced; a folder of that name is
  // refused with the same message.
  if (FileExists(path) || DirectoryExists(path)) return Fail(path + ": already exists");
  TStorageGRF grf;
  if (!grf.CreateNew(path, *version)) return Fail(GrfProblem(path, grf));
  return kExitOk;
}

int List(const Args& args) {
  if (args.size() != 1) return UsageError(kListUsage);
  TStorageGRF grf;
  std::string error;
  if (!OpenForReading(grf, args[0], error)) return Fail(error);
  for (const Listed& listed : SortedEntries(grf)) {
    // One tab-separated line an entry: name, real size, compressed size, flags in hexadecimal, so
    // flags of 1 print as 0x01.
    std::printf("%s\t%u\t%u\t0x%02x\n", listed.name.c_str(), uint32_t{listed.entry->RealSize},
                uint32_t{listed.entry->CompressedSize}, listed.entry->Flags);
  }
  // Output is buffered, so a full disk or closed pipe may show up only at the flush. Without this
  // check a truncated listing could still exit with 0.
  if (std::fflush(stdout) != 0) return Fail("cannot write the listing");
  return kExitOk;
}

int Cat(const Args& args) {
  if (args.size() != 2) return UsageError(kCatUsage);
  TStorageGRF grf;
  std::string error;
  if (!OpenForReading(grf, args[0], error)) return Fail(error);
  // The entry is extracted whole into memory first, so a failed extraction writes nothing to
  // standard output.
  std::string bytes;
  if (!grf.ExtractToString(args[1], bytes)) {
    return Fail(GrfProblem(args[0] + ": " + args[1], grf));
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return Fail("cannot write the entry");
  }
  return kExitOk;
}

int Add(const Args& args) {
  if (args.size() < 2) return UsageError(kAddUsage);
  const std::string& path = args[0];
  // All the pairs are parsed before the archive is opened, so a malformed word late in the list
  // changes nothing.
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 1; i < args.size(); ++i) {
    // The first equals sign splits the word: "a=b=c" gives the name "a" and the path "b=c". A path
    // may therefore contain one, an entry name may not. "=x" and "x=" are refused below.
    const size_t equals = args[i].find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == args[i].size()) {
      return UsageError(kAddUsage);
    }
    files.emplace_back(args[i].substr(0, equals), args[i].substr(equals + 1));
  }
  TStorageGRF grf;
  if (!grf.Open(path)) return Fail(GrfProblem(path, grf));
  // Nothing is saved unless every file went in.
  for (const auto& [name, location] : files) {
    if (!grf.Add(name, location)) {
      // These two errors concern the file on disk, so the message names its location; other errors
      // name the archive and the entry.
      const TStorageError why = grf.LastError();
      if (why == seFileNotFound || why == seFileInUse)
        return Fail(location + ": " + std::string(GrfErrorReason(why)));
      return Fail(GrfProblem(path + ": " + name, grf));
    }
  }
  if (!grf.Save()) return Fail(GrfProblem(path, grf));
  return kExitOk;
}

int Delete(const Args& args) {
  if (args.size() < 2) return UsageError(kDeleteUsage);
  const std::string& path = args[0];
  // A missing archive is reported here, before Open gets the path.
  if (!FileExists(path)) return Fail(path + ": no such file");
  TStorageGRF grf;
  if (!grf.Open(path)) return Fail(GrfProblem(path, grf));
  for (size_t i = 1; i < args.size(); ++i) {
    // Returning here skips Save, so one name that cannot be deleted also leaves the deletions
    // before it unsaved.
    if (!grf.Delete(std::string_view(args[i]))) {
      return Fail(GrfProblem(path + ": " + args[i], grf));
    }
  }
  if (!grf.Save()) return Fail(GrfProblem(path, grf));
  return kExitOk;
}

int Verify(const Args& args) {
  if (args.size() != 1) return UsageError(kVerifyUsage);
  const std::string& path = args[0];
  TStorageGRF grf;
  std::string error;
  if (!OpenForReading(grf, path, error)) return Fail(error);
  // Counts entries whose extraction was tried, including those that failed. Sealed entries are
  // counted apart and folder records not at all.
  size_t files = 0;
  size_t sealed = 0;
  size_t problems = 0;
  for (const Listed& listed : SortedEntries(grf)) {
    if (!(listed.entry->Flags & kGRFFlagFile)) continue;  // a folder record
    if (listed.entry->Flags & kGRFFlagPublisherCipher) {
      ++sealed;  // nobody but the game reads it
      continue;
    }
    ++files;
    std::string bytes;
    if (!grf.ExtractToString(listed.leaf, bytes)) {
      ++problems;
      // The bytes are there but are not a zlib stream of the entry's size.
      if (grf.LastError() == seDataCorrupt && grf.ErrorText().empty()) {
        // The value Fail returns is dropped on purpose: the loop goes on, so one run reports each
        // damaged entry, and the exit code is settled after it.
        Fail(path + ": " + listed.name +
             ": does not inflate (damaged, or compressed otherwise than with zlib)");
      } else {
        Fail(GrfProblem(path + ": " + listed.name, grf));
      }
    }
  }
  // The summary is printed only when no extraction failed, so its count means files that passed.
  if (problems != 0) return kExitFailure;
  std::printf("%zu files verified", files);
  if (sealed != 0) std::printf(", %zu enciphered by their publisher and not checked", sealed);
  std::printf("\n");
  return kExitOk;
}

// Writes the archive again without the room merges left unreferenced (and
// as `version`, unless that is 0); a rewrite that fails or is cut short
// leaves the archive as it was (storage/grf_repack.h).
int Rewrite(const std::string& path, uint32_t version) {
  const TRepackResult repacked = RepackArchive(path, version);
  if (!repacked.Ok) return Fail(repacked.Error);
  std::printf("%s: %lld bytes before, %lld after, %lld reclaimed\n", path.c_str(),
              static_cast<long long>(repacked.SizeBefore),
              static_cast<long long>(repacked.SizeAfter),
              static_cast<long long>(repacked.SizeBefore - repacked.SizeAfter));
  if (std::fflush(stdout) != 0) return Fail("cannot write the report");
  return kExitOk;
}

int Repack(const Args& args) {
  if (args.size() != 1) return UsageError(kRepackUsage);
  // Version 0 asks for no conversion, as opposed to the explicit version Convert passes.
  return Rewrite(args[0], 0);
}

// For operators who choose to: older clients read archives up to 0x200 only.
int Convert(const Args& args) {
  // Demands exactly three words, such as "a.grf --version 0x300", which is why args[0] can be used
  // below without a check of its own.
  const std::optional<uint32_t> version = VersionOption(args, 1);
  if (!version) return UsageError(kConvertUsage);
  return Rewrite(args[0], *version);
}

}  // namespace

int RunGrfCommand(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError(kGrfUsage);
  const std::string& verb = args[0];
  // The verb is dropped, so in each handler args[0] is the first operand and the size checks count
  // operands alone.
  const Args rest(args.begin() + 1, args.end());
  if (verb == "new") return New(rest);
  if (verb == "list") return List(rest);
  if (verb == "cat") return Cat(rest);
  if (verb == "add") return Add(rest);
  if (verb == "delete") return Delete(rest);
  if (verb == "verify") return Verify(rest);
  if (verb == "repack") return Repack(rest);
  if (verb == "convert") return Convert(rest);
  return UsageError(kGrfUsage);
}

}  // namespace vask::pack
