#include "pipeline/hash_thread.h"

#include <algorithm>
#include <cstring>

namespace vask {

THashThread::THashThread(const Sha256& Start) : fChunks(kChunks), fHash(Start) {
  for (size_t i = 0; i < fChunks.size(); ++i) {
    fChunks[i].Bytes = std::make_unique_for_overwrite<char[]>(kChunkSize);
    fFree.push_back(i);
  }
  fThread = std::thread([this] { Run(); });
}

THashThread::~THashThread() {
  {
    const std::lock_guard<std::mutex> lock(fMutex);
    fStop = true;
  }
  fQueued.notify_one();
  fThread.join();
}

void THashThread::Update(const void* Data, size_t Size) {
  const char* bytes = static_cast<const char*>(Data);
  while (Size > 0) {
    if (fFilling == kNone) {
      std::unique_lock<std::mutex> lock(fMutex);
      fHashed.wait(lock, [this] { return !fFree.empty(); });
      fFilling = fFree.front();
      fFree.pop_front();
    }
    TChunk& chunk = fChunks[fFilling];
    const size_t take = std::min(Size, kChunkSize - chunk.Size);
    std::memcpy(chunk.Bytes.get() + chunk.Size, bytes, take);
    chunk.Size += take;
    bytes += take;
    Size -= take;
    if (chunk.Size == kChunkSize) Submit();
  }
}

void THashThread::Submit() {
  if (fFilling == kNone || fChunks[fFilling].Size == 0) return;
  {
    const std::lock_guard<std::mutex> lock(fMutex);
    fQueue.push_back(fFilling);
  }
  fFilling = kNone;
  fQueued.notify_one();
}

void THashThread::WaitIdle(std::unique_lock<std::mutex>& Lock) {
  fHashed.wait(Lock, [this] { return fQueue.empty() && !fBusy; });
}

void THashThread::Reset() {
  std::unique_lock<std::mutex> lock(fMutex);
  // What is queued is dropped unhashed; the chunk in the thread's hands
  // must be finished before the hash can be touched here.
  for (const size_t index : fQueue) {
    fChunks[index].Size = 0;
    fFree.push_back(index);
  }
  fQueue.clear();
  WaitIdle(lock);
  if (fFilling != kNone) fChunks[fFilling].Size = 0;
  fHash.Reset();
}

Sha256::Digest THashThread::Finish() {
  Submit();
  std::unique_lock<std::mutex> lock(fMutex);
  WaitIdle(lock);
  return fHash.Finish();
}

void THashThread::Run() {
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    fQueued.wait(lock, [this] { return fStop || !fQueue.empty(); });
    if (fStop) return;
    const size_t index = fQueue.front();
    fQueue.pop_front();
    fBusy = true;
    lock.unlock();
    TChunk& chunk = fChunks[index];
    fHash.Update(chunk.Bytes.get(), chunk.Size);
    chunk.Size = 0;
    lock.lock();
    fBusy = false;
    fFree.push_back(index);
    fHashed.notify_one();
  }
}

}  // namespace vask
