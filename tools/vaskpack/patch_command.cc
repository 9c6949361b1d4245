// vaskpack patch make OUT DIR [--version 48|33|32|16] [--target-grf NAME |
//   --to-folder] [--signature vask|thor] [--integrity decompressed|compressed]
//   [--delete NAME...]: a patch archive of every file under DIR (walked in
//   name order; names relative to DIR with backslashes), deleting the NAMEs
//   first. Without --to-folder it goes into a GRF archive: NAME, or the
//   patcher's default archive. "--signature thor" writes the field's THOR
//   signature, which every patcher of the field reads; --integrity adds a
//   data.integrity list over the entries' inflated or stored bytes.
// vaskpack patch verify PATCH: checks the patch's data.integrity lines;
//   prints the first that fails.
// vaskpack patch list PATCH: the patch's version, entry count and target,
//   then one entry a line in the order they are applied:
//   "add<TAB>NAME<TAB>REAL SIZE<TAB>COMPRESSED SIZE" or "delete<TAB>NAME".
// vaskpack patch apply PATCH CLIENT_DIR [--default-grf NAME]: applies the
//   patch as the patcher does, with CLIENT_DIR as the client folder; on a
//   failure prints the text the player would see.
#include "patch_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "folder_walk.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "storage/patch_integrity.h"
#include "storage/patch_names.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"

namespace vask::pack {

namespace {

constexpr const char* kMakeUsage =
    "patch make OUT DIR [--version 48|33|32|16] [--target-grf NAME | --to-folder] "
    "[--signature vask|thor] [--integrity decompressed|compressed] [--delete NAME...]";
constexpr const char* kListUsage = "patch list PATCH";
constexpr const char* kVerifyUsage = "patch verify PATCH";
constexpr const char* kApplyUsage = "patch apply PATCH CLIENT_DIR [--default-grf NAME]";

bool IsOption(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }

struct SourceFile {
  std::string name;  // as stored in the patch
  std::string path;  // on disk
};

// Every file under `folder`, in the walk's order.
Status CollectFiles(const std::string& folder, std::vector<SourceFile>& files) {
  return WalkFolder(folder, [&files](const WalkedEntry& entry) {
    if (!entry.is_directory) files.push_back({entry.name, entry.path});
    return Status::Ok();
  });
}

// The patcher refuses a whole patch for one unsafe name: better to find out
// here than on the players' machines.
// `target` is where the name ends up: the target archive's own name is a
// file in the client folder, whatever the patch holds.
Status CheckName(const std::string& name, const std::string& what, TVaskDataType target) {
  Status checked = CheckPatchName(name, target);
  if (checked) return checked;
  return Status::Error(what + " " + checked.message() + ": the patcher would refuse the patch");
}

int Make(const Args& args) {
  if (args.size() < 2 || IsOption(args[0]) || IsOption(args[1])) return UsageError(kMakeUsage);
  const std::string& out = args[0];
  const std::string& dir = args[1];
  uint16_t version = kVaskTableVersion;
  bool to_folder = false;
  bool named_target = false;
  std::string target;
  std::vector<std::string> deletes;
  TVaskSignature signature = TVaskSignature::kVask;
  std::optional<TIntegrityCover> integrity;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--signature" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (value == "thor") {
        signature = TVaskSignature::kThor;
      } else if (value == "vask") {
        signature = TVaskSignature::kVask;
      } else {
        return UsageError(kMakeUsage);
      }
    } else if (word == "--integrity" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (value == "decompressed") {
        integrity = TIntegrityCover::kDecompressed;
      } else if (value == "compressed") {
        integrity = TIntegrityCover::kCompressed;
      } else {
        return UsageError(kMakeUsage);
      }
    } else if (word == "--version" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (value == "48") {
        version = kVaskTableVersion;
      } else if (value == "33") {
        version = kVaskVersion33;
      } else if (value == "32") {
        version = kVaskVersion32;
      } else if (value == "16") {
        version = kVaskVersion16;
      } else {
        return UsageError(kMakeUsage);
      }
    } else if (word == "--target-grf" && i + 1 < args.size() && !named_target) {
      named_target = true;
      target = args[++i];
    } else if (word == "--to-folder") {
      to_folder = true;
    } else if (word == "--delete" && i + 1 < args.size() && !IsOption(args[i + 1])) {
      while (i + 1 < args.size() && !IsOption(args[i + 1])) deletes.push_back(args[++i]);
    } else {
      return UsageError(kMakeUsage);
    }
  }
  if (to_folder && named_target) return UsageError(kMakeUsage);
  if (named_target && target.empty()) return Fail("--target-grf needs an archive name");
  if (!DirectoryExists(dir)) return Fail(dir + ": no such folder");
  if (!deletes.empty() && version != kVaskTableVersion && version != kVaskVersion33) {
    return Fail("a version " + std::to_string(version) +
                " patch cannot delete files (versions 33 and 48 can)");
  }

  if (named_target) {
    if (Status checked = CheckName(target, "target archive", dtFile); !checked) {
      return Fail(checked.message());
    }
  }
  const TVaskDataType entries_go = to_folder ? dtFile : dtGRF;
  for (const std::string& name : deletes) {
    if (Status checked = CheckName(name, "entry", entries_go); !checked) {
      return Fail(checked.message());
    }
  }
  std::vector<SourceFile> files;
  if (Status walked = CollectFiles(dir, files); !walked) return Fail(walked.message());
  for (const SourceFile& file : files) {
    if (Status checked = CheckName(file.name, dir + ": entry", entries_go); !checked) {
      return Fail(checked.message());
    }
  }

  auto created = TVaskWriter::Create(out, version, entries_go, target, signature);
  if (!created) return Fail(out + ": " + created.message());
  TemporaryFile guard(out);  // a half-written archive goes
  TVaskWriter& writer = **created;
  if (integrity) writer.SetIntegrity(*integrity);
  for (const std::string& name : deletes) {
    if (Status added = writer.Delete(name); !added) return Fail(added.message());
  }
  for (const SourceFile& file : files) {
    auto bytes = ReadWholeFile(file.path);
    if (!bytes) return Fail(bytes.message());
    if (Status added = writer.Add(file.name, *bytes); !added) return Fail(added.message());
  }
  if (Status finished = writer.Finish(); !finished) return Fail(finished.message());
  guard.Keep();
  return kExitOk;
}

std::string TargetText(const TStorageVask& patch) {
  if (patch.TargetType() == dtFile) return "into the client folder";
  if (patch.TargetFile().empty()) return "into the default GRF archive";
  return "into the GRF archive " + patch.TargetFile();
}

// The patch at `path`, opened read-only; a failure is printed.
std::optional<int> OpenPatch(const std::string& path, TStorageVask& patch) {
  if (!FileExists(path)) return Fail(ApplyErrorMessage(seFileNotFound, path));
  auto file = FileStream::OpenRead(path);
  if (!file) return Fail(file.message());
  if (!patch.OpenStream(std::move(file).value(), path)) {
    return Fail(ApplyErrorMessage(patch.LastError(), path));
  }
  return std::nullopt;
}

int List(const Args& args) {
  if (args.size() != 1) return UsageError(kListUsage);
  const std::string& path = args[0];
  TStorageVask patch;
  if (const std::optional<int> failed = OpenPatch(path, patch)) return *failed;
  std::string listing =
      "version " + std::to_string(patch.Version()) + ", " + std::to_string(patch.FileCount()) +
      (patch.FileCount() == 1 ? " entry, " : " entries, ") + TargetText(patch) + "\n";
  const bool walked = patch.ListEntries([&listing](const TStorageVask::TEntryInfo& entry) {
    switch (entry.Mode) {
      case ftAdd:
        listing += "add\t" + std::string(entry.Name) + "\t" + std::to_string(entry.RealSize) +
                   "\t" + std::to_string(entry.CompressedSize) + "\n";
        break;
      case ftDelete: listing += "delete\t" + std::string(entry.Name) + "\n"; break;
      default:
        listing += "mode " + std::to_string(entry.Mode) + "\t" + std::string(entry.Name) + "\n";
        break;
    }
    return true;
  });
  if (!walked) return Fail(ApplyErrorMessage(patch.LastError(), path));
  if (std::fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() ||
      std::fflush(stdout) != 0) {
    return Fail("cannot write the listing");
  }
  return kExitOk;
}

int Verify(const Args& args) {
  if (args.size() != 1) return UsageError(kVerifyUsage);
  const std::string& path = args[0];
  TStorageVask patch;
  if (const std::optional<int> failed = OpenPatch(path, patch)) return *failed;
  const TIntegrityResult checked = CheckIntegrity(patch);
  if (!checked.ok()) {
    const std::string concerned = checked.Entry.empty() ? path : path + ": " + checked.Entry;
    return Fail(ApplyErrorMessage(checked.Error, concerned) + " (" + checked.Detail + ")");
  }
  return kExitOk;
}

int Apply(const Args& args) {
  if (args.size() != 2 && args.size() != 4) return UsageError(kApplyUsage);
  if (IsOption(args[0]) || IsOption(args[1])) return UsageError(kApplyUsage);
  std::string default_grf;
  if (args.size() == 4) {
    if (args[2] != "--default-grf") return UsageError(kApplyUsage);
    default_grf = args[3];
  }
  const std::string& patch = args[0];
  const std::string& client = args[1];
  if (!DirectoryExists(client)) return Fail(client + ": no such folder");
  if (!FileExists(patch)) return Fail(ApplyErrorMessage(seFileNotFound, patch));
  TStorageManager manager(default_grf, client);
  if (manager.PatchFile(patch)) return kExitOk;
  std::string message = ApplyErrorMessage(manager.LastError(), manager.ErrorFile());
  if (!manager.ErrorDetail().empty()) message += " (" + manager.ErrorDetail() + ")";
  return Fail(message);
}

}  // namespace

int RunPatch(const Args& args) {
  if (args.empty()) return UsageError(kPatchUsage);
  const std::string& verb = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (verb == "make") return Make(rest);
  if (verb == "list") return List(rest);
  if (verb == "verify") return Verify(rest);
  if (verb == "apply") return Apply(rest);
  return UsageError(kPatchUsage);
}

}  // namespace vask::pack
