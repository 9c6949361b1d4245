// The patch module: downloads every new patch of the list, one after
// the other, and hands each finished file to the patch worker, which
// applies them in order while the next one downloads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "pipeline/main_worker.h"

namespace vask {

class TPatchWorker;

class TModulePatch final : public TModule {
 public:
  using TModule::TModule;
  TModuleRunResult Run() override;

 private:
  // The download's size became known.
  void WorkBegin(int64_t Total);
  // `Received` bytes of the current download have arrived.
  void Work(int64_t Received);
  // A text from the patch worker, on its thread.
  void PatchStatus(const std::string& Status);
  // The downloads are over: from now on the worker's texts show at once.
  void StopDownloading();
  // A temporary file name for `FileName` that no queued download uses.
  std::string NewTempName(const TPatchWorker& Worker) const;

  int64_t fStartTime = 0;
  int64_t fFileSize = 0;
  std::string fFileName;
  uint64_t fLastSpeedCheck = 0;
  uint64_t fSpeed = 0;
  int64_t fLastTick = 0;

  // Guards the worker's latest text against the switch to showing it.
  std::mutex fPatchStatusLock;
  std::string fPatchStatus;
  bool fWaitingForPatchWorker = false;
};

}  // namespace vask
