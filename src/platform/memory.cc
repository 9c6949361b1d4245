#include "platform/memory.h"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace vask {

namespace {

// Large blocks given back are kept for the next archive a process loads
// (the patcher opens its archives again and again): handing them out again
// costs a clearing of memory that is already there, where fresh pages from
// the system cost a fault each. Up to this much is kept.
constexpr size_t kKeptBytes = size_t{256} << 20;

struct KeptBlock {
  void* block;
  size_t size;  // as the system mapped it
};

// Trivially destructible and constant-initialised, so that blocks given
// back while the process ends still find it; a spin lock, as it is held for
// a look through a short list only.
class Kept {
 public:
  constexpr Kept() = default;

  void* Take(size_t size) {
    const Lock lock(busy_);
    for (size_t i = count_; i-- > 0;) {
      if (blocks_[i].size != size) continue;
      void* block = blocks_[i].block;
      blocks_[i] = blocks_[--count_];
      total_ -= size;
      return block;
    }
    return nullptr;
  }
  bool Keep(void* block, size_t size) {
    const Lock lock(busy_);
    if (count_ == blocks_.size() || total_ + size > kKeptBytes) return false;
    blocks_[count_++] = {block, size};
    total_ += size;
    return true;
  }

 private:
  class Lock {
   public:
    explicit Lock(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Lock() { busy_.clear(std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::atomic_flag& busy_;
  };

  std::atomic_flag busy_;
  std::array<KeptBlock, 128> blocks_{};
  size_t count_ = 0;
  size_t total_ = 0;
};

constinit Kept kept_blocks;

}  // namespace

void* AllocatePages(size_t bytes, bool zeroed) {
  const size_t size = MappedPageSize(bytes);
  if (void* block = kept_blocks.Take(size); block != nullptr) {
    if (zeroed) std::memset(block, 0, bytes);
    return block;
  }
  return MapPages(size);
}

void FreePages(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t size = MappedPageSize(bytes);
  if (!kept_blocks.Keep(block, size)) UnmapPages(block, size);
}

}  // namespace vask
