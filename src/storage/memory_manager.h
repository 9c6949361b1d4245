// The memory manager through which storages and tables obtain their memory,
// the default one, and the pools of records that tables carve from it.
//
// Ownership: a storage or table owns its memory manager only when it was
// created without one; a manager passed in must outlive every storage and
// table that uses it. A TRecordPool owns its blocks and gives them back to
// its manager. None of these classes is safe for concurrent use; one thread
// at a time may use a manager and whatever shares it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace vask {

// Where storages and tables obtain their memory: name bytes, leaves and entry
// records come from it in blocks. Implementations must be usable from
// whichever single thread uses the storages that share them.
class TMemoryManager {
 public:
  TMemoryManager() = default;
  TMemoryManager(const TMemoryManager&) = delete;
  TMemoryManager& operator=(const TMemoryManager&) = delete;
  virtual ~TMemoryManager() = default;

  // `Size` bytes, all zero; throws std::bad_alloc when there is no memory.
  virtual void* Allocate(size_t Size) = 0;
  // Gives back a block from Allocate; `MemorySize` is 0 or the block's size.
  virtual void Deallocate(void* MemoryPointer, size_t MemorySize) = 0;
  // `Size` bytes that the caller writes before it reads them, so they need
  // not be zero (record pools, name blocks); given back with Deallocate.
  virtual void* AllocateToFill(size_t Size) { return Allocate(Size); }
};

// The process heap, and for large blocks the system's pages.
class TDefaultMemoryManager final : public TMemoryManager {
 public:
  void* Allocate(size_t Size) override;
  void Deallocate(void* MemoryPointer, size_t MemorySize) override;
  void* AllocateToFill(size_t Size) override;

 private:
  static void* Take(size_t Size, bool Zeroed);
};

// Zero-filled records of a trivial type T carved from large blocks of a
// memory manager, so that loading a table of many entries costs a handful of
// allocations. Released records are reused. Every record goes away with the
// pool (Clear or destruction).
template <class T>
class TRecordPool {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  explicit TRecordPool(TMemoryManager& memory) : memory_(&memory) {}
  ~TRecordPool() { Clear(); }
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;

  T* New() {
    if (!free_.empty()) {
      T* record = free_.back();
      free_.pop_back();
      return std::construct_at(record);
    }
    if (left_ == 0) Grow();
    --left_;
    return std::construct_at(next_++);
  }
  void Release(T* record) { free_.push_back(record); }
  void Clear() {
    for (const Block& block : blocks_) memory_->Deallocate(block.memory, block.bytes);
    blocks_.clear();
    free_.clear();
    next_ = nullptr;
    left_ = 0;
    block_records_ = kFirstBlock;
  }

 private:
  static constexpr size_t kFirstBlock = 64;
  // Large blocks stay just under 4 MiB with the memory manager's own
  // bookkeeping, two huge pages where the system offers them.
  static constexpr size_t kLargestBlock = ((size_t{4} << 20) - 64) / sizeof(T);
  struct Block {
    void* memory;
    size_t bytes;
  };
  void Grow() {
    const size_t bytes = block_records_ * sizeof(T);
    void* memory = memory_->AllocateToFill(bytes);
    blocks_.push_back({memory, bytes});
    next_ = static_cast<T*>(memory);
    left_ = block_records_;
    block_records_ = std::min(block_records_ * 2, kLargestBlock);
  }

  TMemoryManager* memory_;
  std::vector<Block> blocks_;
  std::vector<T*> free_;
  T* next_ = nullptr;
  size_t left_ = 0;
  size_t block_records_ = kFirstBlock;
};

}  // namespace vask
