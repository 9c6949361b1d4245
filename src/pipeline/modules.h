// The update modules the main worker runs, in this order: the remote
// configuration, then the patch list. Each is created by the worker, run
// once on the worker thread and freed; each creates and frees its own
// download client and buffer inside Run.
#pragma once

#include "pipeline/main_worker.h"

namespace vask {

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
