#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vask {

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

}  // namespace

// Large blocks are whole huge pages, so that none of their memory falls in
// a huge page's worth of room the system cannot back in one piece.
size_t MappedPageSize(size_t bytes) {
  if (bytes < kHugePageBytes) return bytes;
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

void* MapPages(size_t size) {
  if (size < kHugePageBytes) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // Huge pages need an aligned start: map a huge page more and give back
  // what lies before the aligned start and after the block.
  if (size > SIZE_MAX - kHugePageBytes) return nullptr;
  void* room = ::mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) ::munmap(room, aligned - start);
  const size_t after = kHugePageBytes - (aligned - start);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + size), after);
  auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off or scarce, small pages serve.
  (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void UnmapPages(void* block, size_t size) { ::munmap(block, size); }

}  // namespace vask
