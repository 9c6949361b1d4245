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
  const size_t before =
      (kHugePageBytes - reinterpret_cast<uintptr_t>(room) % kHugePageBytes) % kHugePageBytes;
  char* block = static_cast<char*>(room) + before;
  if (before > 0) ::munmap(room, before);
  const size_t after = kHugePageBytes - before;
  if (after > 0) ::munmap(block + size, after);
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off or scarce, small pages serve.
  (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void UnmapPages(void* block, size_t size) { ::munmap(block, size); }

}  // namespace vask
