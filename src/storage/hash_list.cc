/*
 * Keeps names in a fixed array of bucket chains whose leaves are carved from memory blocks. Add
 * makes a leaf and links it at once; a bulk load makes its leaves first, stores each one's bucket
 * in its Next field and links them afterwards. Both ways must agree on the bucket, because lookups
 * and removals work it out again from the name. A removed leaf's bytes wait for a name of the same
 * length, and blocks go back to the memory manager only in Clear, which the destructor runs too.
 */
#include "storage/hash_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/byte_order.h"

namespace vask {

namespace {

// Leaves are small; a block holds many of them. Blocks grow with the table,
// so a small one takes little and a large one few blocks.
// Sizes stay a little under powers of two, for the memory manager's
// bookkeeping; the largest just under 4 MiB.
constexpr size_t kBlockSlack = 64;
constexpr size_t kFirstBlock = 4 * 1024 - kBlockSlack;
constexpr size_t kLargestBlock = (size_t{4} << 20) - kBlockSlack;

uint32_t BucketOf(std::string_view name, uint16_t list_size) {
  return BucketHash(name) % list_size;
}

// Between HashLeaves and LinkHashed a leaf's Next holds its bucket.
void SetPendingBucket(PLeaf leaf, uint32_t bucket) {
  // The value is pointer wide so that it covers all of Next, and is copied as bytes because a leaf
  // may lie at any address.
  const uintptr_t value = bucket;
  std::memcpy(reinterpret_cast<char*>(leaf) + offsetof(TLeaf, Next), &value, sizeof value);
}

uint32_t PendingBucket(const TLeaf* leaf) {
  uintptr_t value = 0;
  std::memcpy(&value, reinterpret_cast<const char*>(leaf) + offsetof(TLeaf, Next), sizeof value);
  return static_cast<uint32_t>(value);
}

// The hash entering a step is below 2^28, so the shift loses no bits. With h = 0x06100000 and c =
// 0x61 the sum is 0x61000061, g is 0x60000000 and the result 0x01000001. A zero g changes nothing,
// so this equals BucketHash's step without its branch.
inline uint32_t BucketStep(uint32_t h, uint32_t c) {
  h = (h << 4) + c;
  const uint32_t g = h & 0xF0000000u;
  return (h ^ (g >> 24)) & ~g;
}

uint32_t HashTail(uint32_t h, const unsigned char* name, size_t from, size_t length) {
  for (size_t i = from; i < length; ++i) h = BucketStep(h, name[i]);
  return h;
}

// Four names at a time, one lane each: each hash is a long chain of
// dependent steps, and four lanes of one vector step them together. (A GNU
// vector type: GCC and Clang lower it to whatever the target offers.)
using Lanes = uint32_t __attribute__((vector_size(16)));

// Each lane must give what BucketStep gives: leaves loaded in bulk are placed by these lanes,
// while GetObject and Unlink look for them with BucketHash.
inline void StepLanes(Lanes& bucket, Lanes c) {
  const Lanes top = {0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u};
  bucket = (bucket << 4) + c;
  const Lanes g = bucket & top;
  bucket = (bucket ^ (g >> 24)) & ~g;
}

// Fills in the buckets of four leaves.
void HashFour(const std::array<PLeaf, 4>& leaves, uint16_t list_size) {
  const Lanes low = {0xFFu, 0xFFu, 0xFFu, 0xFFu};
  std::array<const unsigned char*, 4> name{};
  size_t common = SIZE_MAX;
  for (size_t k = 0; k < 4; ++k) {
    name[k] = reinterpret_cast<const unsigned char*>(leaves[k]->Name().data());
    common = std::min<size_t>(common, leaves[k]->NameLength);
  }
  Lanes bucket = {0, 0, 0, 0};
  size_t j = 0;
  // Four bytes of each name at a time (byte k of the four in bits 8k and up).
  for (; j + 4 <= common; j += 4) {
    Lanes words = {LoadLE32(name[0] + j), LoadLE32(name[1] + j), LoadLE32(name[2] + j),
                   LoadLE32(name[3] + j)};
    StepLanes(bucket, words & low);
    words >>= 8;
    StepLanes(bucket, words & low);
    words >>= 8;
    StepLanes(bucket, words & low);
    words >>= 8;
    // Three shifts have left only the fourth byte of each name, so no mask is needed.
    StepLanes(bucket, words);
  }
  // The lanes stop at the last multiple of four within the shortest name. Names of 10, 13, 9 and
  // 30 bytes share 8 bytes of lane work, and their tails are hashed singly from index 8.
  for (size_t k = 0; k < 4; ++k) {
    const uint32_t h = HashTail(bucket[k], name[k], j, leaves[k]->NameLength);
    SetPendingBucket(leaves[k], h % list_size);
  }
}

}  // namespace

// --- hashes ---------------------------------------------------------------

uint32_t BucketHash(std::string_view Name) {
  uint32_t h = 0;
  for (const char ch : Name) {
    // The cast keeps bytes from 0x80 up positive where char is signed, as HashFour reads them.
    h = (h << 4) + static_cast<unsigned char>(ch);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t VerifyHash(std::string_view Name) {
  uint32_t h = 0xAAAAAAAAu;
  for (size_t i = 0; i < Name.size(); ++i) {
    const uint32_t c = static_cast<unsigned char>(Name[i]);
    if (i % 2 == 0) {
      h ^= (h << 7) ^ c ^ (h >> 3);
    } else {
      h ^= ~((h << 11) ^ c ^ (h >> 5));
    }
  }
  return h;
}

// --- file table -----------------------------------------------------------

bool THashListEnumerator::MoveNext() {
  // The current leaf's Next is read here, so that leaf must still be in its chain: Delete and
  // Rename rewrite the field.
  if (fLeaf != nullptr && fLeaf->Next != nullptr) {
    fLeaf = fLeaf->Next;
    return true;
  }
  fIndex = fList->NextUsedBucket(fIndex);
  if (fIndex < fList->ListSize()) {
    fLeaf = fList->Bucket(fIndex++);
    return true;
  }
  fLeaf = nullptr;
  return false;
}

uint32_t THashList::NextUsedBucket(uint32_t Index) const {
  for (size_t word = Index / 64; word < fUsed.size(); ++word) {
    uint64_t bits = fUsed[word];
    // Buckets below Index are masked out of the first word only. From Index 70 the search starts
    // at bit 6 of word 1; if the next set bit is bit 3 of word 2, the result is 131.
    if (word == Index / 64) bits &= ~uint64_t{0} << (Index % 64);
    if (bits != 0)
      return static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }
  return fListSize;
}

// A list size of 0 becomes 1, so the remainder in BucketOf has a divisor. The bitmap rounds up to
// whole words: 521 buckets take 9. fOwnedMemManager must stay declared before fMemory, which takes
// its pointer during initialization.
THashList::THashList(uint16_t AListSize, TMemoryManager* AMemory, size_t ARecordSize)
    : fListSize(std::max<uint16_t>(AListSize, 1)),
      fRecordSize(ARecordSize),
      // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of leaf pointers
      HashList(static_cast<PLeaf*>(std::calloc(fListSize, sizeof(PLeaf)))),
      fUsed((fListSize + 63) / 64, 0),
      fOwnedMemManager(AMemory == nullptr ? std::make_unique<TDefaultMemoryManager>() : nullptr),
      fMemory(AMemory == nullptr ? fOwnedMemManager.get() : AMemory) {
  if (HashList == nullptr) throw std::bad_alloc();
}

THashList::~THashList() { Clear(); }

size_t THashList::LeafBytes(size_t NameLength) const {
  return sizeof(TLeaf) + NameLength + 1 + fRecordSize;
}

PLeaf THashList::Follows(PLeaf Leaf) const {
  return reinterpret_cast<PLeaf>(reinterpret_cast<char*>(Leaf) + LeafBytes(Leaf->NameLength));
}

PLeaf THashList::MakeLeaf(std::string_view Name) {
  if (Name.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("file table: name too long");
  }
  const size_t need = LeafBytes(Name.size());
  char* bytes = nullptr;
  // The record size is fixed per table, so a released leaf with the same name length has exactly
  // the bytes needed. A length's map entry is erased with its last leaf, so a found entry holds at
  // least one.
  if (const auto released = fReleased.find(static_cast<uint32_t>(Name.size()));
      released != fReleased.end()) {
    const PLeaf reused = released->second;
    if (reused->Next != nullptr) {
      released->second = reused->Next;
    } else {
      fReleased.erase(released);
    }
    bytes = reinterpret_cast<char*>(reused);
  } else {
    if (fBlocks.empty() || fBlocks.back().bytes - fBlockUsed < need) {
      // After 4032 bytes comes (4032 + 64) * 2 - 64 = 8128, and so on up to kLargestBlock. A leaf
      // larger than that gets a block of its own size.
      const size_t grown =
          fBlocks.empty() ? kFirstBlock : (fBlocks.back().bytes + kBlockSlack) * 2 - kBlockSlack;
      const size_t block = std::max(std::min(grown, kLargestBlock), need);
      fBlocks.push_back({static_cast<char*>(fMemory->AllocateToFill(block)), block});
      fBlockUsed = 0;
    }
    bytes = fBlocks.back().memory + fBlockUsed;
    fBlockUsed += need;
  }
  const PLeaf leaf = std::construct_at(reinterpret_cast<PLeaf>(bytes),
                                       TLeaf{nullptr, static_cast<uint32_t>(Name.size())});
  char* name = bytes + sizeof(TLeaf);
  if (!Name.empty()) std::memcpy(name, Name.data(), Name.size());
  // The 0 byte after the name, then the record.
  std::memset(name + Name.size(), 0, 1 + fRecordSize);
  return leaf;
}

void THashList::Release(PLeaf Leaf) {
  // The released leaves of one length form a list through Next, newest first. The leaf must
  // already be unlinked, since its chain pointer is overwritten here.
  auto [released, first] = fReleased.try_emplace(uint32_t{Leaf->NameLength}, Leaf);
  Leaf->Next = first ? nullptr : released->second;
  released->second = Leaf;
}

void THashList::ReleaseBlocks() {
  for (const TBlock& block : fBlocks) fMemory->Deallocate(block.memory, block.bytes);
  fBlocks.clear();
  fBlockUsed = 0;
  // These leaves lie in the blocks just given back, so none may be handed out again.
  fReleased.clear();
}

void THashList::Link(PLeaf Leaf, uint32_t Bucket) {
  PLeaf& head = HashList[Bucket];
  Leaf->Next = head;
  head = Leaf;
  fUsed[Bucket / 64] |= uint64_t{1} << (Bucket % 64);
  ++fCount;
}

void THashList::Unlink(PLeaf Leaf) {
  // Chains are short (a few leaves a bucket in the largest tables): the one
  // before is found by walking.
  const uint32_t bucket = BucketOf(Leaf->Name(), fListSize);
  PLeaf before = nullptr;
  PLeaf leaf = HashList[bucket];
  while (leaf != nullptr && leaf != Leaf) {
    before = leaf;
    leaf = leaf->Next;
  }
  if (leaf == nullptr) return;
  if (before != nullptr) {
    before->Next = Leaf->Next;
  } else {
    HashList[bucket] = Leaf->Next;
    // The bit goes only with the bucket's last leaf; otherwise walks and Clear would skip the
    // leaves that remain.
    if (HashList[bucket] == nullptr) fUsed[bucket / 64] &= ~(uint64_t{1} << (bucket % 64));
  }
  Leaf->Next = nullptr;
  --fCount;
}

PLeaf THashList::Add(std::string_view Key) {
  const PLeaf leaf = MakeLeaf(Key);
  Link(leaf, BucketOf(Key, fListSize));
  return leaf;
}

PLeaf THashList::NewLeaf(std::string_view Name) { return MakeLeaf(Name); }

void THashList::HashLeaves(const TLeafRun& Run) const {
  std::array<PLeaf, 4> four{};
  size_t filled = 0;
  PLeaf leaf = Run.First;
  for (size_t i = 0; i < Run.Count; ++i, leaf = Follows(leaf)) {
    four[filled++] = leaf;
    if (filled == 4) {
      HashFour(four, fListSize);
      filled = 0;
    }
  }
  // One to three leaves are left when the count is no multiple of four: of 10 leaves, two groups
  // go through HashFour and two leaves are hashed here.
  for (size_t k = 0; k < filled; ++k) {
    SetPendingBucket(four[k], BucketOf(four[k]->Name(), fListSize));
  }
}

void THashList::LinkLeaves(std::span<const PLeaf> Leaves) {
  std::vector<TLeafRun> runs;
  PLeaf run_end = nullptr;  // where the last run's next leaf would lie
  for (const PLeaf leaf : Leaves) {
    // A leaf made in a new block or in released bytes does not lie at run_end, and so starts
    // another run.
    if (!runs.empty() && leaf == run_end) {
      ++runs.back().Count;
    } else {
      runs.push_back({leaf, 1});
    }
    run_end = Follows(leaf);
  }
  for (const TLeafRun& run : runs) HashLeaves(run);
  LinkHashed(runs);
}

void THashList::LinkHashed(std::span<const TLeafRun> Runs) {
  for (const TLeafRun& run : Runs) {
    PLeaf leaf = run.First;
    for (size_t i = 0; i < run.Count; ++i) {
      // Follows reads the name's length only, which linking leaves alone.
      const PLeaf next = i + 1 < run.Count ? Follows(leaf) : nullptr;
      // The bucket is read before Link overwrites Next with the chain pointer, so a hashed leaf
      // can be linked only once.
      Link(leaf, PendingBucket(leaf));
      leaf = next;
    }
  }
}

PLeaf THashList::GetObject(std::string_view Key) const {
  for (PLeaf leaf = HashList[BucketOf(Key, fListSize)]; leaf != nullptr; leaf = leaf->Next) {
    if (leaf->NameLength == Key.size() && leaf->Name() == Key) return leaf;
  }
  return nullptr;
}

// OnDelete runs when lookups no longer find the leaf but its name and record are still intact;
// only then may its bytes be reused.
void THashList::Delete(PLeaf Leaf) {
  if (Leaf == nullptr) return;
  Unlink(Leaf);
  if (OnDelete) OnDelete(Leaf);
  Release(Leaf);
}

// Unlinking comes first because it finds the bucket by the old name. A name of the same length is
// written in place and the pointer stays valid; otherwise the record is copied before the old leaf
// is released. Either way the entry moves to the head of its new chain, ahead of older leaves of
// that name.
PLeaf THashList::Rename(PLeaf Leaf, std::string_view NewName) {
  if (Leaf == nullptr) return nullptr;
  Unlink(Leaf);
  PLeaf renamed = Leaf;
  if (NewName.size() == Leaf->NameLength) {
    if (!NewName.empty()) {
      std::memcpy(reinterpret_cast<char*>(Leaf) + sizeof(TLeaf), NewName.data(), NewName.size());
    }
  } else {
    renamed = MakeLeaf(NewName);
    std::memcpy(renamed->Data(), Leaf->Data(), fRecordSize);
    Release(Leaf);
  }
  Link(renamed, BucketOf(NewName, fListSize));
  return renamed;
}

void THashList::Clear() {
  if (OnDelete && fCount != 0) {
    for (uint32_t b = NextUsedBucket(0); b < fListSize; b = NextUsedBucket(b + 1)) {
      for (PLeaf leaf = HashList[b]; leaf != nullptr; leaf = leaf->Next) OnDelete(leaf);
    }
  }
  // This pass needs the bitmap to find the heads to reset, so fUsed is zeroed only after it.
  for (uint32_t b = NextUsedBucket(0); b < fListSize; b = NextUsedBucket(b + 1)) {
    HashList[b] = nullptr;
  }
  std::fill(fUsed.begin(), fUsed.end(), 0);
  fCount = 0;
  ReleaseBlocks();
}

}  // namespace vask
