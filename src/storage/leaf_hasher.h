// The leaves of a table being loaded, hashed as they come: for a large
// table on a second thread, while the rest of the table is still inflating,
// so that loading it costs little more than inflating it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/hash_list.h"

namespace vask {

class TLeafHasher {
 public:
  // `ExpectedLeaves` decides whether a thread is worth starting.
  TLeafHasher(const THashList& List, size_t ExpectedLeaves);
  ~TLeafHasher();
  TLeafHasher(const TLeafHasher&) = delete;
  TLeafHasher& operator=(const TLeafHasher&) = delete;

  // A leaf `List.NewLeaf` made, its name set; from here on the hasher owns
  // its Next until Finish.
  void Add(PLeaf Leaf);
  // Waits for the hashing to end: every leaf in the order it came, for
  // THashList::LinkHashed.
  std::vector<THashList::TLeafRun> Finish();

  // Tables with fewer leaves are hashed on the loading thread.
  static constexpr size_t kThreadedFrom = 65536;

 private:
  // Leaves are handed over in runs of at most this many.
  static constexpr size_t kRunLeaves = 16384;

  void Publish();
  void Work();
  void Stop();

  const THashList& fList;
  std::deque<THashList::TLeafRun> fRuns;  // grows at the end only: runs stay put
  PLeaf fRunEnd = nullptr;                // where the last run's next leaf would lie
  std::mutex fMutex;
  std::condition_variable fReady;
  size_t fPublished = 0;  // runs handed over; guarded by fMutex
  bool fDone = false;     // guarded by fMutex
  std::thread fWorker;
};

}  // namespace vask
