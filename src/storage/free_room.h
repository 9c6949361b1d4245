// Where new bytes may go in an archive file without touching any byte the
// table on disk refers to: the gaps between the extents that table names
// (the header, the table itself, every entry's data) and everything from
// the end of the file on. An interrupted merge then leaves the committed
// archive whole: new data and the new table land only in room nobody
// reads, and the header names the new table last.
//
// Ownership: a value held by the archive. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vask {

class TFreeRoom {
 public:
  // [start, end) of bytes the committed table refers to.
  using TExtent = std::pair<uint64_t, uint64_t>;

  // The room of a file of `FileEnd` bytes whose committed table refers to
  // `Used` (in any order, overlapping or not); bytes before `Floor` (the
  // header) are never free.
  void Reset(std::vector<TExtent> Used, uint64_t Floor, uint64_t FileEnd);

  // Takes `Size` bytes: the smallest gap that holds them (so that large
  // gaps stay for large entries), else the end. Returns where they start.
  // Taken bytes are not free again until the next Reset.
  uint64_t Take(uint64_t Size);

  // Where the next bytes beyond every used or taken byte go.
  uint64_t End() const { return fEnd; }
  // The free bytes before End().
  uint64_t GapBytes() const;

 private:
  std::multimap<uint64_t, uint64_t> fBySize;  // gap size -> gap start
  uint64_t fEnd = 0;
};

}  // namespace vask
