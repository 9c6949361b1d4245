// SHA-256 of a stream of bytes, computed on a thread of its own, so that a
// download's receiving thread only copies what it writes instead of hashing
// it. The bytes are copied into a few chunks of 1 MiB: a chunk is hashed
// once it is full, and a writer that gets more than the chunks hold ahead
// of the hash waits for it, so memory stays at kChunks * kChunkSize.
//
// Ownership: owns its thread and its chunks; the thread runs from the
// constructor to the destructor, which joins it and drops what was not yet
// hashed.
//
// Threads: every member is called from one thread, the owner's; the hash
// itself runs on the thread this owns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sha256.h"

namespace vask {

class THashThread {
 public:
  static constexpr size_t kChunkSize = 1 << 20;
  static constexpr size_t kChunks = 4;

  // Continues `Start` (a copy of it: bytes hashed before, as of a kept
  // part). A faulted `Start` stays faulted and finishes with no digest.
  explicit THashThread(const Sha256& Start);
  THashThread(const THashThread&) = delete;
  THashThread& operator=(const THashThread&) = delete;
  ~THashThread();

  // Adds `Size` bytes; copies them, so `Data` can be reused on return.
  void Update(const void* Data, size_t Size);
  // Drops everything fed so far, hashed or not: a new, empty hash.
  void Reset();
  // The digest of everything fed since the start or the last Reset, once
  // it is all hashed; the hash starts over, as after Reset.
  Sha256::Digest Finish();

 private:
  struct TChunk {
    std::unique_ptr<char[]> Bytes;
    size_t Size = 0;
  };

  // Queues the chunk being filled, if it holds anything.
  void Submit();
  // Waits until nothing is queued or being hashed, so that the owner may
  // touch the hash; `Lock` holds fMutex.
  void WaitIdle(std::unique_lock<std::mutex>& Lock);
  void Run();

  std::vector<TChunk> fChunks;
  // The chunk the owner fills, or kNone; only the owner reads or writes it.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t fFilling = kNone;

  std::mutex fMutex;
  // Signalled when a chunk is queued or the thread is to end.
  std::condition_variable fQueued;
  // Signalled when the thread is done with a chunk.
  std::condition_variable fHashed;
  // Guarded by fMutex: chunks free to fill, chunks to hash in order, whether
  // the thread is hashing one (outside the lock), whether it is to end.
  std::deque<size_t> fFree;
  std::deque<size_t> fQueue;
  bool fBusy = false;
  bool fStop = false;
  // Touched by the thread while fBusy, else by the owner under fMutex.
  Sha256 fHash;

  std::thread fThread;  // last: starts once everything above is set up
};

}  // namespace vask
