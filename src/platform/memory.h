// Memory straight from the system, for the large blocks an archive's table
// is loaded into: filled once, freed whole.
#pragma once

#include <cstddef>
#include <new>

namespace vask {

// `bytes` of memory, zeroed unless `zeroed` is false, or nullptr when the
// system has none. Pages are only backed once they are touched; large blocks
// are offered huge pages, so filling them takes a few faults instead of one
// per 4 KiB.
void* AllocatePages(size_t bytes, bool zeroed = true);
// Gives back a block from AllocatePages with the size it was asked for.
void FreePages(void* block, size_t bytes);

// The system's side of the two: fresh pages of the size MappedPageSize
// gives, and giving them back. Blocks kept for reuse never reach these.
size_t MappedPageSize(size_t bytes);
void* MapPages(size_t size);
void UnmapPages(void* block, size_t size);

// Whether a block of `bytes` is better taken from AllocatePages than from
// the heap: large ones, except under AddressSanitizer, which watches only
// the heap for overruns.
#if defined(__SANITIZE_ADDRESS__)
#define VASK_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_HEAP_ONLY 1
#endif
#endif
constexpr bool PreferPages(size_t bytes) {
#ifdef VASK_HEAP_ONLY
  (void)bytes;
  return false;
#else
  return bytes >= (size_t{128} << 10);
#endif
}

// A standard allocator for large, short-lived arrays (a table being
// loaded): system pages where PreferPages says so, else the heap.
template <class T>
struct TPageAllocator {
  using value_type = T;
  TPageAllocator() = default;
  template <class U>
  explicit TPageAllocator(const TPageAllocator<U>& /*other*/) {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = count * sizeof(T);
    if (!PreferPages(bytes)) return static_cast<T*>(::operator new(bytes));
    void* block = AllocatePages(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) {
    const size_t bytes = count * sizeof(T);
    if (PreferPages(bytes)) {
      FreePages(block, bytes);
    } else {
      ::operator delete(block);
    }
  }
  template <class U>
  bool operator==(const TPageAllocator<U>& /*other*/) const {
    return true;
  }
};

}  // namespace vask
