// The memory manager through which storages and tables obtain their memory,
// and the default one.
//
// Ownership: a storage or table owns its memory manager only when it was
// created without one; a manager passed in must outlive every storage and
// table that uses it. Neither class is safe for concurrent use; one thread
// at a time may use a manager and whatever shares it.
#pragma once

#include <cstddef>

namespace vask {

// Where storages and tables obtain their memory: leaves, with their names
// and entry records, come from it in blocks. Implementations must be usable from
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
  // not be zero (a table's blocks of leaves); given back with Deallocate.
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

}  // namespace vask
