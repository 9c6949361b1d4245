// vaskpack rgz: make RGZ patches from a folder and list their records.
//
// `rgz make OUT DIR` walks DIR in name order and writes a folder record for
// every folder, then a file record for every file, then the end record, as
// the game's own patches are laid out; names are relative to DIR with "\"
// between folders. Like those patches, OUT is a standard gzip file, which
// the patcher reads as well as its own frame.
//
// `rgz list FILE` prints one line per folder or file record in record
// order: the type letter, the name and the size, tab-separated (folders
// have size 0). Listing inflates the content into FILE + ".temp" beside the
// patch, as the patcher does, and removes it again.
#include "rgz_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "folder_walk.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "storage/storage_rgz.h"

namespace vask::pack {

namespace {

constexpr const char* kMakeUsage = "rgz make OUT DIR";
constexpr const char* kListUsage = "rgz list FILE";

struct Tree {
  std::vector<std::string> folders;                        // record names
  std::vector<std::pair<std::string, std::string>> files;  // record name, path on disk
};

// Collects everything below `folder` in the walk's order.
Status Collect(const std::string& folder, Tree& tree) {
  return WalkFolder(folder, [&tree](const WalkedEntry& entry) {
    // In a patch "\" separates folders; a file name holding one would land
    // somewhere else.
    if (entry.leaf.find('\\') != std::string::npos) {
      return Status::Error(entry.path + ": a name with a backslash cannot go into a patch");
    }
    if (entry.name.size() > TRGZWriter::kMaxNameLength) {
      return Status::Error(entry.path + ": the name is longer than " +
                           std::to_string(TRGZWriter::kMaxNameLength) + " bytes");
    }
    if (entry.is_directory) {
      tree.folders.push_back(entry.name);
    } else {
      tree.files.emplace_back(entry.name, entry.path);
    }
    return Status::Ok();
  });
}

int Make(const Args& args) {
  if (args.size() != 2) return UsageError(kMakeUsage);
  const std::string& out = args[0];
  const std::string& dir = args[1];
  if (!DirectoryExists(dir)) return Fail(dir + ": no such folder");
  if (DirectoryExists(out)) return Fail(out + ": is a folder");

  Tree tree;
  Status status = Collect(dir, tree);
  if (!status) return Fail(status.message());

  // The content goes to a file first so that a large tree is never held in
  // memory; the patch is made from there.
  auto created = TRGZWriter::Create(out);
  if (!created) return Fail(created.message());
  TRGZWriter& writer = **created;
  for (const std::string& folder : tree.folders) {
    if (status = writer.AddFolder(folder); !status) return Fail(status.message());
  }
  for (const auto& [name, path] : tree.files) {
    if (status = writer.AddFile(name, path); !status) return Fail(status.message());
  }
  if (status = writer.Finish(); !status) return Fail(status.message());
  return kExitOk;
}

int List(const Args& args) {
  if (args.size() != 1) return UsageError(kListUsage);
  const std::string& path = args[0];
  if (!FileExists(path)) return Fail(path + ": not found");
  auto file = FileStream::OpenRead(path);
  if (!file) return Fail(file.message());

  TStorageRGZ rgz;
  const int64_t size = (*file)->Size();
  if (!rgz.CheckHeader(**file, size)) return Fail(path + ": not an RGZ patch");
  rgz.OpenStream(std::move(file).value(), path);
  bool written = true;
  const bool walked = rgz.ExtractRecords(
      [&written](TRGZRecordType type, std::string_view name, uint32_t record_size, Stream&) {
        const std::string line = std::string(1, static_cast<char>(type)) + "\t" +
                                 std::string(name) + "\t" + std::to_string(record_size) + "\n";
        written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
        return written;
      });
  if (!walked) return Fail(rgz.ErrorText());
  if (!written || std::fflush(stdout) != 0) return Fail("cannot write the listing");
  return kExitOk;
}

}  // namespace

int RunRgz(const Args& args) {
  if (args.empty()) return UsageError(kRgzUsage);
  const std::string& verb = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (verb == "make") return Make(rest);
  if (verb == "list") return List(rest);
  return UsageError(kRgzUsage);
}

}  // namespace vask::pack
