// The repair: in a run that asks for one, makes the client what the
// server's client manifest says it is. It fetches the manifest from RootURL
// (checked against the signed release, or the checksums, like the patch
// list), checks the client against it, fetches the object of everything
// that differs from the download bases (each checked against its hash) into
// a folder of its own, and only once all are there writes them into the
// client. A run without a repair passes through it.
//
// It runs before the patches: a patch cannot then fail on the very damage
// the repair mends, and when the manifest names the patch it corresponds
// to, patching goes on from there in the same run.
//
// What a repair fetched stays in its folder when the repair fails, checked
// again and used by the next one instead of fetching it again.
#pragma once

#include <cstdint>
#include <string>

#include "manifest/manifest.h"
#include "pipeline/main_worker.h"

namespace vask {

class TModuleRepair final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;

  // Where a repair keeps what it fetched, in the client folder.
  static constexpr const char* kStagingFolder = ".vask-repair";

  // Removes what earlier runs of the patcher left in `ClientFolder`: files
  // ending in ".vasknew" or ".vaskrepack" anywhere in it, and at its top
  // temporary downloads of patches and programs ("c_87FB6411.tmp") and
  // empty kept parts of broken downloads, with their records. Files the
  // manifest names stay whatever they are called. Returns how many went.
  static size_t RemoveLeftovers(const std::string& ClientFolder, const TClientManifest& Keep);

 private:
  TModuleRunResult Fail(const std::string& Why);
  // Shows `Done` of `Total` bytes under `Template`, at most a few times a
  // second unless `Now`.
  void ShowProgress(const std::string& Template, uint64_t Done, uint64_t Total, bool Now = false);

  int64_t fLastShownMs = 0;
};

}  // namespace vask
