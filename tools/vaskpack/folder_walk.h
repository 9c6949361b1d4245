// The walk of a DIR tree that `conf build`, `patch make` and `rgz make` share:
// each folder's entries in name order (as bytes), a sub-folder's entries
// right after the sub-folder itself, names relative to DIR with "\" between
// folders, as inside archives.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"

namespace vask::pack {

struct WalkedEntry {
  std::string name;  // relative to the walked folder, "\" between folders
  std::string leaf;  // the last part of `name`, as the folder lists it
  std::string path;  // on disk
  bool is_directory = false;
};

// Hands every file and folder below `folder` to `visit`. Stops at the first
// failure: a Status from `visit`, a folder that cannot be listed, or folders
// nested more than 64 deep (a folder link that points at its own parent).
Status WalkFolder(const std::string& folder,
                  const std::function<Status(const WalkedEntry& entry)>& visit);

}  // namespace vask::pack
