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
  TLeafHasher(uint16_t ListSize, size_t ExpectedLeaves);
  ~TLeafHasher();
  TLeafHasher(const TLeafHasher&) = delete;
  TLeafHasher& operator=(const TLeafHasher&) = delete;

  // A leaf made by THashList::NewLeaf, its name set; from here on only the
  // hasher touches its Hash until Finish.
  void Add(PLeaf Leaf);
  // Waits for the hashing to end: every leaf in the order it came, with its
  // bucket, for THashList::LinkHashed. Valid while the hasher lives.
  std::vector<THashList::TLeafRun> Finish();

  // Tables with fewer leaves are hashed on the loading thread.
  static constexpr size_t kThreadedFrom = 65536;

 private:
  struct Chunk {
    std::vector<PLeaf> leaves;
    std::vector<uint16_t> buckets;
  };
  static constexpr size_t kChunkLeaves = 16384;

  void Publish();
  void Work();
  void Stop();

  uint16_t fListSize;
  std::deque<Chunk> fChunks;  // grows at the end only: chunks stay put
  Chunk* fCurrent = nullptr;  // the chunk being filled
  std::mutex fMutex;
  std::condition_variable fReady;
  size_t fPublished = 0;  // chunks handed over; guarded by fMutex
  bool fDone = false;     // guarded by fMutex
  std::thread fWorker;
};

}  // namespace vask
