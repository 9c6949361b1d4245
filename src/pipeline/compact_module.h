// The last update module: once every module before it has succeeded, it
// repacks each GRF archive the run wrote to whose room nothing refers to is
// more than the remote configuration's FragmentLimit percent of its file
// (storage/grf_repack.h), and clears what killed repacks left beside them.
// A repack that cannot finish (a full disk, the game holding the archive, a
// stop, a read error) leaves its archive as it was and is reported on the
// status line and stderr; the run still completes.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/main_worker.h"

namespace vask {

class TModuleCompact final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;

 private:
  // Repacks the archive at `Path` if its room is past `Limit` percent.
  void Compact(const std::string& Path, unsigned Limit);
  // The repack of the archive in hand has written `Written` of `Total`.
  void Progress(uint64_t Written, uint64_t Total);

  // Of the repack in hand: its total, the count last shown, and how far
  // counts are shifted to fit the bar's integers.
  uint64_t fTotal = 0;
  uint64_t fShown = 0;
  unsigned fShift = 0;
};

// The status text when the archive `Name` could not be repacked.
std::string RepackFailedText(const std::string& Name);

}  // namespace vask
