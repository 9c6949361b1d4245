// The modules that keep programs current: the patcher itself, then the game
// client's executables. Each compares the CRC-32 of a local file with the
// sum the remote configuration publishes, and on a difference downloads the
// published archive and writes its first entry into the client folder.
//
// Each module creates and frees its own download client and storage
// manager inside Run, on the worker thread.
#pragma once

#include <string>

#include "pipeline/fetcher.h"
#include "pipeline/main_worker.h"

namespace vask {

// Replaces the running patcher when the server publishes another build: the
// new build is extracted as "tmp.exe", checked against the published sum,
// started with "@qldcqt" and our own file name, and the program closes
// (mrrEmergBreak).
class TModuleUpdatePatcher final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;
};

// Brings the main client (ClientEXE) and the further clients of the remote
// configuration up to their published sums; the first failure ends the
// series.
class TModuleUpdateClients final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;

 private:
  bool Update(TFetcher& Fetcher, const std::string& Name, const std::string& Sum,
              const std::string& Path);
};

}  // namespace vask
