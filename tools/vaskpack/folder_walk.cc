/*
 * Walks a folder tree depth first by recursion, handing each entry to the caller's function before
 * entering it if it is a folder. The first failed Status is returned through every level and ends
 * the walk.
 */
#include "folder_walk.h"

#include <algorithm>
#include <vector>

#include "platform/fs.h"

namespace vask::pack {

namespace {

// Deeper than any client or skin.
constexpr int kMaxDepth = 64;

// Both "a" and "a/" joined with "b" give "a/b"; an empty folder gives the bare name.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

Status Walk(const std::string& folder, const std::string& prefix, int depth,
            const std::function<Status(const WalkedEntry&)>& visit) {
  // The starting folder has depth 0, so depth 64 is still listed and 65 fails. This ends a walk
  // through a link that loops back.
  if (depth > kMaxDepth) return Status::Error("folders nested too deeply at " + folder);
  auto listing = ListDirectory(folder);
  if (!listing) return listing.status();
  std::vector<DirEntry> entries = std::move(listing).value();
  // Sorting makes the order independent of how the system lists the folder.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : entries) {
    const WalkedEntry walked{prefix + entry.name, entry.name, Join(folder, entry.name),
                             entry.is_directory};
    if (Status status = visit(walked); !status) return status;
    if (!entry.is_directory) continue;
    // The name and the path grow separately: file "x" in "sub" is named "sub\x", while its path on
    // disk is joined with "/".
    if (Status status = Walk(walked.path, walked.name + "\\", depth + 1, visit); !status) {
      return status;
    }
  }
  return Status::Ok();
}

}  // namespace

Status WalkFolder(const std::string& folder,
                  const std::function<Status(const WalkedEntry& entry)>& visit) {
  return Walk(folder, "", 0, visit);
}

}  // namespace vask::pack
