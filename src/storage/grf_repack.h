// Repacking a GRF archive where it lies: the archive written again without
// the room merges leave behind (TStorageGRF::WriteCompactCopy) into a file
// beside it, which takes the archive's name only once it is whole on the
// disk. Whatever stops a repack (a failure, a stop, a killed process) leaves
// the archive as it was; only a kill leaves the new file behind, which
// DiscardRepackLeftovers clears later. The operator's tool and the patcher
// (after a run, for archives past the remote configuration's FragmentLimit)
// both repack through here.
//
// Threads: the functions keep no state; callbacks are called on the
// caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"

namespace vask {

// The new archive is written as PATH + this until it takes PATH's place.
inline constexpr const char* kRepackSuffix = ".vaskrepack";

// How much of an archive file nothing refers to.
struct TArchiveRoom {
  uint64_t FileSize = 0;
  uint64_t Unreferenced = 0;  // TStorageGRF::UnreferencedBytes
  // Whether the unreferenced room is more than `Percent` of the file.
  bool Exceeds(unsigned Percent) const { return Unreferenced * 100 > FileSize * uint64_t{Percent}; }
};

// Reads the archive at `Path` (denying writers while it does) and measures
// its room; the message names the file and what failed.
Result<TArchiveRoom> MeasureArchiveRoom(const std::string& Path);

// Bytes written of the new archive's total, as the copy goes on.
using TRepackProgress = std::function<void(uint64_t Written, uint64_t Total)>;
// Asked as the copy goes on, and before the new archive takes the old one's
// place; true abandons the repack.
using TRepackStop = std::function<bool()>;

struct TRepackResult {
  bool Ok = false;
  // The stop check ended it; the archive is as it was.
  bool Stopped = false;
  // When not Ok, one line naming the file: "data.grf: in use by another
  // program", "data.grf.vaskrepack: write error: No space left on device".
  std::string Error;
  int64_t SizeBefore = 0;
  int64_t SizeAfter = 0;
};

// Repacks the archive at `Path`, as `NewVersion` (0x200 or 0x300) unless
// that is 0. The archive must not be in use by anyone (the game): the file
// is replaced. The new file keeps the old one's owner and permissions. A
// repack that does not finish removes its new file; one whose new file
// cannot even be made (a folder in the way) leaves what is there.
TRepackResult RepackArchive(const std::string& Path, uint32_t NewVersion = 0,
                            const TRepackProgress& Progress = {}, const TRepackStop& Stop = {});

// Removes from `Folder` (with a trailing separator, or "" for the current
// folder) what killed repacks left there: every file "NAME.vaskrepack" with
// an archive NAME beside it, unless another program is using it. Returns how
// many it removed.
size_t DiscardRepackLeftovers(const std::string& Folder);

}  // namespace vask
