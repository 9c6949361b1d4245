#include "storage/free_room.h"

#include <algorithm>

namespace vask {

void TFreeRoom::Reset(std::vector<TExtent> Used, uint64_t Floor, uint64_t FileEnd) {
  fBySize.clear();
  std::sort(Used.begin(), Used.end());
  uint64_t covered = Floor;  // everything before this is used
  for (const auto& [start, end] : Used) {
    if (end <= start) continue;
    if (start > covered) fBySize.emplace(start - covered, covered);
    covered = std::max(covered, end);
  }
  // The rest of the file after the last used byte is a gap too, unless it
  // runs to the end: then it is simply the end.
  fEnd = std::max(covered, FileEnd);
  if (fEnd > covered) fBySize.emplace(fEnd - covered, covered);
}

uint64_t TFreeRoom::Take(uint64_t Size) {
  if (Size == 0) return fEnd;
  const auto gap = fBySize.lower_bound(Size);
  if (gap == fBySize.end()) {
    const uint64_t at = fEnd;
    fEnd += Size;
    return at;
  }
  const uint64_t at = gap->second;
  const uint64_t left = gap->first - Size;
  fBySize.erase(gap);
  if (left > 0) fBySize.emplace(left, at + Size);
  return at;
}

uint64_t TFreeRoom::GapBytes() const {
  uint64_t bytes = 0;
  for (const auto& [size, start] : fBySize) bytes += size;
  return bytes;
}

}  // namespace vask
