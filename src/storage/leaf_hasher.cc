/*
 * Gathers leaves in chunks of up to 16384 and has each chunk hashed, on a worker thread if one was
 * started and otherwise inside Publish. Add fills the current chunk and Publish hands it over by
 * raising a counter under the mutex, while Work takes the chunks in order. Finish publishes the
 * partly filled last chunk, joins the worker and returns runs that point into the chunks.
 */
#include "storage/leaf_hasher.h"

#include <system_error>

namespace vask {

TLeafHasher::TLeafHasher(uint16_t ListSize, size_t ExpectedLeaves) : fListSize(ListSize) {
  if (ExpectedLeaves < kThreadedFrom || std::thread::hardware_concurrency() < 2) return;
  try {
    fWorker = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the leaves are hashed here instead.
  }
}

TLeafHasher::~TLeafHasher() { Stop(); }

void TLeafHasher::Add(PLeaf Leaf) {
  if (fCurrent == nullptr || fCurrent->leaves.size() == kChunkLeaves) {
    if (fCurrent != nullptr) Publish();
    std::lock_guard lock(fMutex);
    fCurrent = &fChunks.emplace_back();
    fCurrent->leaves.reserve(kChunkLeaves);
  }
  fCurrent->leaves.push_back(Leaf);
}

void TLeafHasher::Publish() {
  // Sized before the hand-over, since the worker writes through data(); Finish also knows a
  // published chunk by its equal sizes.
  fCurrent->buckets.resize(fCurrent->leaves.size());
  if (!fWorker.joinable()) {
    THashList::HashLeaves(fCurrent->leaves, fListSize, fCurrent->buckets.data());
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
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(fMutex);
      fReady.wait(lock, [&] { return next < fPublished || fDone; });
      // Chunks published before fDone are still hashed.
      if (next == fPublished) return;
      chunk = &fChunks[next++];
    }
    THashList::HashLeaves(chunk->leaves, fListSize, chunk->buckets.data());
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
  if (fCurrent != nullptr && fCurrent->buckets.size() != fCurrent->leaves.size()) Publish();
  Stop();
  std::vector<THashList::TLeafRun> runs;
  runs.reserve(fChunks.size());
  for (const Chunk& chunk : fChunks) runs.push_back({chunk.leaves, chunk.buckets});
  return runs;
}

}  // namespace vask
