#include "storage/memory_manager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace vask {

namespace {

// Every block starts with how it was obtained (callers may give back a block
// without its size): the mapped bytes of a block from the system, or 0 for
// one from the heap. 16 bytes keep the block itself aligned as the heap's.
constexpr size_t kBlockHeader = 16;

}  // namespace

void* TDefaultMemoryManager::Allocate(size_t Size) { return Take(Size, true); }

void* TDefaultMemoryManager::AllocateToFill(size_t Size) { return Take(Size, false); }

void* TDefaultMemoryManager::Take(size_t Size, bool Zeroed) {
  if (Size > SIZE_MAX - kBlockHeader) throw std::bad_alloc();
  const size_t total = Size + kBlockHeader;
  void* block = nullptr;
  size_t mapped = 0;
  if (PreferPages(Size)) {
    block = AllocatePages(total, Zeroed);
    mapped = total;
  } else {
    block = Zeroed ? std::calloc(total, 1) : std::malloc(total);
  }
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &mapped, sizeof mapped);
  return static_cast<char*>(block) + kBlockHeader;
}

void TDefaultMemoryManager::Deallocate(void* MemoryPointer, size_t /*MemorySize*/) {
  if (MemoryPointer == nullptr) return;
  char* block = static_cast<char*>(MemoryPointer) - kBlockHeader;
  size_t mapped = 0;
  std::memcpy(&mapped, block, sizeof mapped);
  if (mapped != 0) {
    FreePages(block, mapped);
  } else {
    std::free(block);
  }
}

}  // namespace vask
