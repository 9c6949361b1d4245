/*
 * Takes zeroed, writable pages straight from Windows and gives them back, with a helper that
 * rounds sizes up to 64 KiB.
 */
#include "platform/memory.h"

#include <windows.h>

namespace vask {

size_t MappedPageSize(size_t bytes) {
  constexpr size_t kGranule = size_t{64} << 10;  // what VirtualAlloc reserves
  // 1 gives 65536, 65537 gives 131072, and 0 stays 0.
  return (bytes + kGranule - 1) / kGranule * kGranule;
}

void* MapPages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE demands a size of 0 and the exact address MapPages returned.
void UnmapPages(void* block, size_t /*size*/) { VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace vask
