/*
 * Applies queued patches one after another on a thread of its own. Add feeds the queue from the
 * caller's thread; Execute drains it, records each success and goes back to polling. The first
 * failure ends the loop for good, so a worker serves one run and is not restarted. The caller
 * watches Idle and Finished, then calls Terminate, whose join makes the final results readable.
 */
#include "pipeline/patch_worker.h"

#include "platform/fs.h"

namespace vask {
namespace {

constexpr unsigned kIdlePauseMs = 10;

}  // namespace

TPatchWorker::TPatchWorker(TRunServices& Run, const TRunTarget& Target, const TLanguage& Language,
                           TStatusUpdate OnStatusChange)
    : fRun(Run),
      fLanguage(Language),
      fRepairable(Target.Repairable),
      fStorageManager(Target.DefaultGRF, Target.ClientFolder),
      fOnStatusChange(std::move(OnStatusChange)) {}

TPatchWorker::~TPatchWorker() { Terminate(); }

void TPatchWorker::Start() {
  // Calling it twice starts no second thread, and fFinished keeps an ended worker from starting
  // again.
  if (fThread.joinable() || fFinished) return;
  fThread = std::thread([this] { Execute(); });
}

void TPatchWorker::Add(const std::string& AFile, uint32_t PatchID, const std::string& PatchName) {
  fPendingList.Enqueue(TPatchQueueItem{AFile, PatchID, PatchName});
}

void TPatchWorker::Terminate() {
  // Execute looks at this flag only once the queue is empty, so patches already queued are still
  // applied before the join returns.
  fTerminated = true;
  if (fThread.joinable()) fThread.join();
}

bool TPatchWorker::Queued(const std::string& AFile) const {
  return fPendingList.Any([&AFile](const TPatchQueueItem& item) { return item.FileName == AFile; });
}

bool TPatchWorker::Idle() const {
  std::lock_guard<std::mutex> lock(fTakeLock);
  return !fWorking && fPendingList.Count() == 0;
}

bool TPatchWorker::TakeNext(TPatchQueueItem& Item) {
  std::lock_guard<std::mutex> lock(fTakeLock);
  if (!fPendingList.Dequeue(Item)) return false;
  fWorking = true;
  return true;
}

void TPatchWorker::Execute() {
  const std::string& saving = fLanguage.LangSavingRes();
  while (!fFailed) {
    TPatchQueueItem item;
    while (TakeNext(item)) {
      fRun.SignalUI("LockUI", ueNone);
      fOnStatusChange(saving);
      const bool patched = fStorageManager.PatchFile(item.FileName, item.PatchName);
      // Asked before the result is looked at, so an archive that a failed patch had already
      // changed is reported too.
      if (!fStorageManager.ChangedArchive().empty()) {
        fRun.NoteArchiveChanged(fStorageManager.ChangedArchive());
      }
      if (!patched) {
        std::string message =
            ApplyErrorMessage(fStorageManager.LastError(), fStorageManager.ErrorFile());
        if (fStorageManager.TargetUnreadable() && fRepairable) {
          message += fLanguage.LangRepairOffer();
        }
        fOnStatusChange(message);
        // Whatever the error code, nothing after a failed patch may be
        // applied: its number would be stored and the failed one skipped.
        // The failed file and those still queued stay for the player to see.
        fFailed = true;
        break;
      }
      // The number is stored before the file goes: an interruption between the two leaves a spare
      // file, not an applied patch that would be applied again.
      fRun.SetPatchID(item.PatchID);
      DeleteFile(item.FileName);
    }
    fRun.SignalUI("UnlockUI", ueNone);
    fWorking = false;
    if (fFailed || fTerminated) break;
    SleepMs(kIdlePauseMs);
  }
  // After a failure items may remain queued and Idle() then stays false; this flag is what ends
  // the caller's wait.
  fFinished = true;
}

}  // namespace vask
