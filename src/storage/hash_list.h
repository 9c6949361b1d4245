// The hashed file table a storage keeps its entries in: its leaves, the two
// hashes that place and find a name, and the walk over a table.
//
// Ownership: a THashList owns its leaves and the bytes of their names; the
// `Data` of a leaf belongs to the storage, which releases it from the
// table's `OnDelete`. A table owns its memory manager only when it was
// created without one; a manager passed in must outlive the table. A table
// is not safe for concurrent use; one thread at a time may use a table and
// its manager (HashLeaves touches only the leaves it is given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/memory_manager.h"

namespace vask {

// One entry of a file table.
struct TLeaf {
  TLeaf* Previous;  // neighbours in the bucket's chain
  TLeaf* Next;
  std::string_view Name;  // bytes kept by the table, followed by a 0 byte
  uint32_t Hash;          // VerifyHash(Name)
  void* Data;             // the owning storage's entry record
};
using PLeaf = TLeaf*;

// The ELF (PJW) hash of the name's bytes: picks the bucket.
uint32_t BucketHash(std::string_view Name);
// The second hash a lookup compares before the bytes.
uint32_t VerifyHash(std::string_view Name);

class THashList;

// Walks a table: buckets in ascending order, each chain from its head, so the
// most recently added leaf of a bucket comes first. Storages walk their
// entries (extracting, saving a table) in this order.
class THashListEnumerator {
 public:
  explicit THashListEnumerator(const THashList& List) : fList(&List) {}
  bool MoveNext();
  PLeaf Current() const { return fLeaf; }

 private:
  const THashList* fList;
  uint32_t fIndex = 0;  // the next bucket to enter
  PLeaf fLeaf = nullptr;
};

// The hashed file table: a fixed number of buckets, each a doubly linked
// chain of leaves. Names are not checked for duplicates: a later leaf with an
// existing name shadows the earlier one for lookups, and both are walked.
class THashList {
 public:
  static constexpr uint16_t kGRFListSize = 54251;
  static constexpr uint16_t kVaskListSize = 521;

  // A null `AMemory` makes the table own a TDefaultMemoryManager.
  THashList(uint16_t AListSize, TMemoryManager* AMemory);
  ~THashList();
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  // A new leaf holding a copy of `Key`, at the head of its bucket's chain.
  // The caller sets its `Data`.
  PLeaf Add(std::string_view Key);
  // The newest leaf named exactly `Key` (bytes, case and slashes matter).
  PLeaf GetObject(std::string_view Key) const;
  // Unlinks the leaf, calls OnDelete for it and releases it.
  void Delete(PLeaf Leaf);
  // Moves the leaf under a copy of `NewName`; it keeps its Data and OnDelete
  // is not called.
  void Rename(PLeaf Leaf, std::string_view NewName);
  // OnDelete for every leaf, then empties the table.
  void Clear();

  // Loading a whole table at once: NewLeaf makes a leaf holding a copy of
  // `Name` that is not in the table yet (the caller sets its Data), and
  // LinkLeaves then puts such leaves in, exactly as if Add had been called
  // for each in order (fills Hash). Names are hashed four at a time and the
  // leaves are linked in two passes in their own order, so memory is walked
  // in order rather than at random.
  PLeaf NewLeaf(std::string_view Name);
  void LinkLeaves(std::span<const PLeaf> Leaves);
  // LinkLeaves in two steps, for a loader that hashes on another thread
  // while it is still reading: HashLeaves fills each leaf's Hash and its
  // bucket in a table of `ListSize` buckets (touching nothing else), and
  // LinkHashed then puts runs of such leaves in, in order.
  static void HashLeaves(std::span<const PLeaf> Leaves, uint16_t ListSize, uint16_t* Buckets);
  struct TLeafRun {
    std::span<const PLeaf> Leaves;
    std::span<const uint16_t> Buckets;
  };
  void LinkHashed(std::span<const TLeafRun> Runs);

  THashListEnumerator GetEnumerator() const { return THashListEnumerator(*this); }
  uint32_t Count() const { return fCount; }
  uint16_t ListSize() const { return fListSize; }
  PLeaf Bucket(uint32_t Index) const { return HashList[Index]; }
  // The first bucket from `Index` on that holds a leaf; ListSize() if none.
  uint32_t NextUsedBucket(uint32_t Index) const;

  // Called for every leaf the table removes, so its owner can release Data.
  std::function<void(PLeaf Leaf)> OnDelete;

 private:
  std::string_view StoreName(std::string_view Name);
  void Link(PLeaf Leaf, uint32_t Bucket);
  void Unlink(PLeaf Leaf);
  void ReleaseNames();

  uint16_t fListSize;
  // Zeroed by the system where it is large, so only the buckets a table
  // uses are ever touched.
  struct TFreeBuckets {
    void operator()(PLeaf* Buckets) const { std::free(Buckets); }
  };
  std::unique_ptr<PLeaf[], TFreeBuckets> HashList;
  // A bit per bucket, set while it holds a leaf: walking and clearing a
  // small table then touch only the buckets it uses.
  std::vector<uint64_t> fUsed;
  uint32_t fCount = 0;
  std::unique_ptr<TMemoryManager> fOwnedMemManager;
  TMemoryManager* fMemory;
  TRecordPool<TLeaf> fLeaves;
  struct NameBlock {
    char* memory;
    size_t bytes;
  };
  std::vector<NameBlock> fNameBlocks;
  size_t fNameUsed = 0;  // bytes used in the last block
};

}  // namespace vask
