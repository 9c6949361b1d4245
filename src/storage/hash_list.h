// The hashed file table a storage keeps its entries in: its leaves, the two
// hashes that place and find a name, and the walk over a table.
//
// Ownership: a THashList owns its leaves, their names and the record each
// leaf carries for its storage. A table owns its memory manager only when it
// was created without one; a manager passed in must outlive the table. A
// table is not safe for concurrent use; one thread at a time may use a table
// and its manager (HashLeaves touches only the leaves it is given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "storage/memory_manager.h"

namespace vask {

// A value kept at any address: leaves and the records in them are packed
// runs of bytes, so none of their fields is aligned. Reads and writes go
// through a copy of the bytes (a plain load or store where the processor
// allows unaligned ones).
template <class T>
class TUnaligned {
  static_assert(std::is_trivially_copyable_v<T>);
  // The bytes of the value, whatever it is (a pointer included).
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  static constexpr size_t kSize = sizeof(T);

 public:
  TUnaligned() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): stands in for a T
  TUnaligned(T Value) { *this = Value; }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator T() const {
    T value;
    std::memcpy(&value, fBytes, kSize);
    return value;
  }
  TUnaligned& operator=(T Value) {
    std::memcpy(fBytes, &Value, kSize);
    return *this;
  }

 private:
  unsigned char fBytes[kSize];
};

// One entry of a file table. A large archive's table holds hundreds of
// thousands of them, so a leaf is one packed run of bytes: this header, the
// name and a 0 byte, then the owning storage's record of the entry (of the
// size the table was made with, its fields TUnaligned or single bytes).
struct TLeaf {
  TUnaligned<TLeaf*> Next;  // the next leaf of the bucket's chain
  TUnaligned<uint32_t> NameLength;

  std::string_view Name() const { return {Bytes(), NameLength}; }
  // The storage's record, zeroed when the leaf was made.
  void* Data() { return const_cast<char*>(Bytes()) + NameLength + 1; }
  const void* Data() const { return Bytes() + NameLength + 1; }

 private:
  const char* Bytes() const { return reinterpret_cast<const char*>(this) + sizeof(TLeaf); }
};
static_assert(sizeof(TLeaf) == 12 && alignof(TLeaf) == 1);
using PLeaf = TLeaf*;

// The ELF (PJW) hash of the name's bytes: picks the bucket.
uint32_t BucketHash(std::string_view Name);
// The second hash of the table's format. Lookups compare a name's length and
// bytes instead, which decides the same and costs no room in the leaf.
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

// The hashed file table: a fixed number of buckets, each a chain of leaves.
// Names are not checked for duplicates: a later leaf with an existing name
// shadows the earlier one for lookups, and both are walked.
class THashList {
 public:
  static constexpr uint16_t kGRFListSize = 54251;
  static constexpr uint16_t kVaskListSize = 521;

  // A null `AMemory` makes the table own a TDefaultMemoryManager. Every leaf
  // carries a record of `ARecordSize` bytes for the storage (Data()).
  THashList(uint16_t AListSize, TMemoryManager* AMemory, size_t ARecordSize = 0);
  ~THashList();
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  // A new leaf named by a copy of `Key`, its record zeroed, at the head of
  // its bucket's chain. Throws std::length_error for a name of 4 GiB or more.
  PLeaf Add(std::string_view Key);
  // The newest leaf named exactly `Key` (bytes, case and slashes matter).
  PLeaf GetObject(std::string_view Key) const;
  // Unlinks the leaf, calls OnDelete for it and releases it.
  void Delete(PLeaf Leaf);
  // Moves the entry under `NewName`, with its record; OnDelete is not
  // called. The leaf that holds it from then on is returned: a name of
  // another length needs another leaf, and `Leaf` is released.
  PLeaf Rename(PLeaf Leaf, std::string_view NewName);
  // OnDelete for every leaf, then empties the table.
  void Clear();

  // Loading a whole table at once: NewLeaf makes a leaf as Add does that is
  // not in the table yet (the caller fills its record), and LinkLeaves then
  // puts such leaves in, exactly as if Add had been called for each in
  // order. Names are hashed four at a time.
  PLeaf NewLeaf(std::string_view Name);
  void LinkLeaves(std::span<const PLeaf> Leaves);
  // LinkLeaves in two steps, for a loader that hashes on another thread
  // while it is still reading. Leaves that NewLeaf made one after another
  // lie one after another in memory: a run names them by the first and
  // their number (see Follows). HashLeaves works out each leaf's bucket and
  // keeps it in the leaf, touching nothing else; LinkHashed then puts hashed
  // runs in, in order. Between the two a leaf is in no state to be used.
  struct TLeafRun {
    PLeaf First;
    size_t Count;
  };
  void HashLeaves(const TLeafRun& Run) const;
  void LinkHashed(std::span<const TLeafRun> Runs);
  // The leaf NewLeaf makes after `Leaf` when both lie in one block.
  PLeaf Follows(PLeaf Leaf) const;

  THashListEnumerator GetEnumerator() const { return THashListEnumerator(*this); }
  uint32_t Count() const { return fCount; }
  uint16_t ListSize() const { return fListSize; }
  size_t RecordSize() const { return fRecordSize; }
  PLeaf Bucket(uint32_t Index) const { return HashList[Index]; }
  // The first bucket from `Index` on that holds a leaf; ListSize() if none.
  uint32_t NextUsedBucket(uint32_t Index) const;

  // Called for every leaf the table removes, before its bytes are released.
  std::function<void(PLeaf Leaf)> OnDelete;

 private:
  size_t LeafBytes(size_t NameLength) const;
  PLeaf MakeLeaf(std::string_view Name);
  void Release(PLeaf Leaf);
  void Link(PLeaf Leaf, uint32_t Bucket);
  void Unlink(PLeaf Leaf);
  void ReleaseBlocks();

  uint16_t fListSize;
  size_t fRecordSize;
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
  // Leaves are carved one after another from blocks that grow with the
  // table; a released leaf waits, by its name's length, for a new one of the
  // same size (a merge replaces entries under the names they had).
  struct TBlock {
    char* memory;
    size_t bytes;
  };
  std::vector<TBlock> fBlocks;
  size_t fBlockUsed = 0;  // bytes used in the last block
  std::unordered_map<uint32_t, PLeaf> fReleased;
};

}  // namespace vask
