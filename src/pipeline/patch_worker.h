// Applying downloaded patches while the next one downloads: the patch module
// queues each finished download with its patch number, and the patch
// worker's own thread applies the queue in order through the storage
// manager, storing the patch number after each success and telling the run
// of every GRF archive a patch wrote to.
//
// Ownership: the patch module owns the worker for one run; the worker owns
// its thread, its queue and its storage manager. The run it reports to and
// the texts must outlive it.
//
// Threads: Add, Count, Idle and Finished may be called from any thread;
// LastError only after WaitFor.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/language.h"
#include "pipeline/run_services.h"
#include "storage/storage_manager.h"

namespace vask {

// An unbounded first-in first-out queue, every operation under one lock.
template <typename T>
class TOsQueue {
 public:
  void Enqueue(T Item) {
    std::lock_guard<std::mutex> lock(fLock);
    fItems.push_back(std::move(Item));
  }
  // False (and `Item` untouched) when the queue is empty.
  bool Dequeue(T& Item) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fItems.empty()) return false;
    Item = std::move(fItems.front());
    fItems.pop_front();
    return true;
  }
  void Flush() {
    std::lock_guard<std::mutex> lock(fLock);
    fItems.clear();
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fItems.size();
  }
  // Whether any queued item satisfies `Pred`.
  template <typename Pred>
  bool Any(Pred pred) const {
    std::lock_guard<std::mutex> lock(fLock);
    for (const T& item : fItems) {
      if (pred(item)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex fLock;
  std::deque<T> fItems;
};

struct TPatchQueueItem {
  std::string FileName;   // the downloaded temporary file
  uint32_t PatchID = 0;   // the patch's number in the list
  std::string PatchName;  // as the list names it, for what the player is shown
};

// Receives the worker's status texts, on the worker's thread.
using TStatusUpdate = std::function<void(const std::string& Status)>;

class TPatchWorker {
 public:
  // Patches go into the target's client folder and, unless they name
  // another, its default archive. The thread does not run until Start().
  TPatchWorker(TRunServices& Run, const TRunTarget& Target, const TLanguage& Language,
               TStatusUpdate OnStatusChange);
  TPatchWorker(const TPatchWorker&) = delete;
  TPatchWorker& operator=(const TPatchWorker&) = delete;
  // Tells the thread to end and waits for it; queued items are discarded
  // (their files stay where they are).
  ~TPatchWorker();

  void Start();
  // Queues a downloaded patch; safe while the worker runs. Failures name
  // the patch `PatchName` (its name in the patch list), or `AFile` when
  // that is empty.
  void Add(const std::string& AFile, uint32_t PatchID, const std::string& PatchName = {});
  // Asks the thread to end once it has gone over the queue, and waits.
  void Terminate();

  size_t Count() const { return fPendingList.Count(); }
  bool Working() const { return fWorking.load(); }
  // Whether `AFile` waits in the queue.
  bool Queued(const std::string& AFile) const;
  // Nothing queued and nothing being applied.
  bool Idle() const;
  // The thread has ended (after a failure, or when told to).
  bool Finished() const { return fFinished.load(); }
  // A patch could not be applied; nothing further was applied after it.
  bool Failed() const { return fFailed.load(); }
  // The storage manager's last error; read after Terminate().
  TStorageError LastError() const { return fStorageManager.LastError(); }

 private:
  void Execute();
  // Takes the next item and marks the worker busy in one step, so that the
  // queue never looks idle between the two.
  bool TakeNext(TPatchQueueItem& Item);

  TRunServices& fRun;
  const TLanguage& fLanguage;
  const bool fRepairable;
  TOsQueue<TPatchQueueItem> fPendingList;
  TStorageManager fStorageManager;
  TStatusUpdate fOnStatusChange;
  mutable std::mutex fTakeLock;
  std::atomic<bool> fWorking{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fFailed{false};
  std::thread fThread;
};

}  // namespace vask
