/*
 * Gathers neighbouring leaves into runs and has their buckets worked out, on a worker thread if
 * one was started and otherwise on the caller's. Add extends the last run until a leaf does not
 * adjoin it or the run is full, then publishes it and starts another. Finish publishes the last
 * run, waits for the worker and returns the runs for linking.
 */
#include "storage/leaf_hasher.h"

#include <system_error>

namespace vask {

TLeafHasher::TLeafHasher(const THashList& List, size_t ExpectedLeaves) : fList(List) {
  if (ExpectedLeaves < kThreadedFrom || std::thread::hardware_concurrency() < 2) return;
  try {
    fWorker = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the leaves are hashed here instead.
  }
}

TLeafHasher::~TLeafHasher() { Stop(); }

void TLeafHasher::Add(PLeaf Leaf) {
  const PLeaf end = fList.Follows(Leaf);
  if (!fRuns.empty() && Leaf == fRunEnd && fRuns.back().Count < kRunLeaves) {
    // Only the loading thread reads or writes a run before it is published.
    ++fRuns.back().Count;
    fRunEnd = end;
    return;
  }
  if (!fRuns.empty()) Publish();
  {
    std::lock_guard lock(fMutex);
    fRuns.push_back({Leaf, 1});
  }
  fRunEnd = end;
}

void TLeafHasher::Publish() {
  if (!fWorker.joinable()) {
    fList.HashLeaves(fRuns.back());
    return;
  }
  {
    std::lock_guard lock(fMutex);
    ++fPublished;
  }
  fReady.notify_one();
}

void TLeafHasher::Work() {
  size_t next = 0;
  for (;;) {
    THashList::TLeafRun run{};
    {
      std::unique_lock lock(fMutex);
      fReady.wait(lock, [&] { return next < fPublished || fDone; });
      // fDone alone does not end the loop: runs already published are hashed first, so Finish
      // returns none unhashed.
      if (next == fPublished) return;
      run = fRuns[next++];
    }
    fList.HashLeaves(run);
  }
}

void TLeafHasher::Stop() {
  if (!fWorker.joinable()) return;
  {
    std::lock_guard lock(fMutex);
    fDone = true;
  }
  fReady.notify_one();
  fWorker.join();
}

std::vector<THashList::TLeafRun> TLeafHasher::Finish() {
  if (!fRuns.empty()) Publish();
  Stop();
  return {fRuns.begin(), fRuns.end()};
}

}  // namespace vask
