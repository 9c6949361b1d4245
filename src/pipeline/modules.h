// The update modules the main worker runs, in this order: the remote
// configuration, then the patch list. Each is created by the worker, run
// once on the worker thread and freed; each creates and frees its own
// download client and buffer inside Run.
#pragma once

#include <string>

#include "pipeline/main_worker.h"
#include "platform/stream.h"

namespace vask {

// Fetches RootURL + the encoded name into `buffer`; a missing client is
// reported to the player (kNoClient) and counts as a failed run.
enum class TRootFetch { kOk, kFailed, kNoClient };
TRootFetch FetchFromRoot(TMainWorker& worker, const std::string& name, MemoryStream& buffer);

// Fetches the remote configuration into the context's RemoteConfig and
// decides whether the update goes on, stops with the operator's message or
// completes at once.
class TModuleRemoteConfig final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;
};

// Fetches the patch list named by the remote configuration into the
// worker's PatchList.
class TModulePatchList final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;
};

}  // namespace vask
