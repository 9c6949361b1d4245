#include "storage/hash_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/byte_order.h"
#include "platform/memory.h"

namespace vask {

namespace {

// Names are small; a block holds many of them. Blocks grow with the table,
// so a small one takes little and a large one few blocks.
// Sizes stay a little under powers of two, for the memory manager's
// bookkeeping; the largest just under 4 MiB.
constexpr size_t kNameBlockSlack = 64;
constexpr size_t kFirstNameBlock = 4 * 1024 - kNameBlockSlack;
constexpr size_t kLargestNameBlock = (size_t{4} << 20) - kNameBlockSlack;

uint32_t BucketOf(std::string_view name, uint16_t list_size) {
  return BucketHash(name) % list_size;
}

// Both hashes of a name, one byte at a time; as BucketHash and VerifyHash.
struct NameHash {
  uint32_t bucket = 0;
  uint32_t verify = 0xAAAAAAAAu;
};

inline void BucketStep(NameHash& h, uint32_t c) {
  h.bucket = (h.bucket << 4) + c;
  const uint32_t g = h.bucket & 0xF0000000u;
  h.bucket = (h.bucket ^ (g >> 24)) & ~g;
}

inline void EvenStep(NameHash& h, uint32_t c) {
  BucketStep(h, c);
  h.verify ^= (h.verify << 7) ^ c ^ (h.verify >> 3);
}

inline void OddStep(NameHash& h, uint32_t c) {
  BucketStep(h, c);
  h.verify ^= ~((h.verify << 11) ^ c ^ (h.verify >> 5));
}

void HashTail(NameHash& h, const unsigned char* name, size_t from, size_t length) {
  for (size_t i = from; i < length; ++i) {
    if (i % 2 == 0) {
      EvenStep(h, name[i]);
    } else {
      OddStep(h, name[i]);
    }
  }
}

// Four names at a time, one lane each: each hash is a long chain of
// dependent steps, and four lanes of one vector step them together. (A GNU
// vector type: GCC and Clang lower it to whatever the target offers.)
using Lanes = uint32_t __attribute__((vector_size(16)));

// One step of both hashes in every lane, for the byte at an even or an odd
// index.
inline void EvenLanes(Lanes& bucket, Lanes& verify, Lanes c) {
  const Lanes top = {0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u};
  bucket = (bucket << 4) + c;
  const Lanes g = bucket & top;
  bucket = (bucket ^ (g >> 24)) & ~g;
  verify ^= (verify << 7) ^ c ^ (verify >> 3);
}

inline void OddLanes(Lanes& bucket, Lanes& verify, Lanes c) {
  const Lanes top = {0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u};
  bucket = (bucket << 4) + c;
  const Lanes g = bucket & top;
  bucket = (bucket ^ (g >> 24)) & ~g;
  verify ^= ~((verify << 11) ^ c ^ (verify >> 5));
}

void HashLeafNames(const PLeaf* leaves, size_t count, uint16_t list_size, uint16_t* buckets) {
  const Lanes low = {0xFFu, 0xFFu, 0xFFu, 0xFFu};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const unsigned char* name[4];
    size_t common = SIZE_MAX;
    for (int k = 0; k < 4; ++k) {
      name[k] = reinterpret_cast<const unsigned char*>(leaves[i + k]->Name.data());
      common = std::min<size_t>(common, leaves[i + k]->Name.size());
    }
    Lanes bucket = {0, 0, 0, 0};
    Lanes verify = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu};
    size_t j = 0;
    // Four bytes of each name at a time (byte k of the four in bits 8k and
    // up), then two.
    for (; j + 4 <= common; j += 4) {
      Lanes words = {LoadLE32(name[0] + j), LoadLE32(name[1] + j), LoadLE32(name[2] + j),
                     LoadLE32(name[3] + j)};
      EvenLanes(bucket, verify, words & low);
      words >>= 8;
      OddLanes(bucket, verify, words & low);
      words >>= 8;
      EvenLanes(bucket, verify, words & low);
      words >>= 8;
      OddLanes(bucket, verify, words);
    }
    for (; j + 2 <= common; j += 2) {
      EvenLanes(bucket, verify, Lanes{name[0][j], name[1][j], name[2][j], name[3][j]});
      OddLanes(bucket, verify,
               Lanes{name[0][j + 1], name[1][j + 1], name[2][j + 1], name[3][j + 1]});
    }
    for (int k = 0; k < 4; ++k) {
      NameHash h;
      h.bucket = bucket[k];
      h.verify = verify[k];
      HashTail(h, name[k], j, leaves[i + k]->Name.size());
      buckets[i + k] = static_cast<uint16_t>(h.bucket % list_size);
      leaves[i + k]->Hash = h.verify;
    }
  }
  for (; i < count; ++i) {
    NameHash h;
    HashTail(h, reinterpret_cast<const unsigned char*>(leaves[i]->Name.data()), 0,
             leaves[i]->Name.size());
    buckets[i] = static_cast<uint16_t>(h.bucket % list_size);
    leaves[i]->Hash = h.verify;
  }
}

}  // namespace

// --- hashes ---------------------------------------------------------------

uint32_t BucketHash(std::string_view Name) {
  uint32_t h = 0;
  for (const char ch : Name) {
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
    if (word == Index / 64) bits &= ~uint64_t{0} << (Index % 64);
    if (bits != 0)
      return static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }
  return fListSize;
}

THashList::THashList(uint16_t AListSize, TMemoryManager* AMemory)
    : fListSize(std::max<uint16_t>(AListSize, 1)),
      // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of leaf pointers
      HashList(static_cast<PLeaf*>(std::calloc(fListSize, sizeof(PLeaf)))),
      fUsed((fListSize + 63) / 64, 0),
      fOwnedMemManager(AMemory == nullptr ? std::make_unique<TDefaultMemoryManager>() : nullptr),
      fMemory(AMemory == nullptr ? fOwnedMemManager.get() : AMemory),
      fLeaves(*fMemory) {
  if (HashList == nullptr) throw std::bad_alloc();
}

THashList::~THashList() {
  Clear();
  // The leaf pool gives its blocks back before an owned manager goes.
  fLeaves.Clear();
}

std::string_view THashList::StoreName(std::string_view Name) {
  const size_t need = Name.size() + 1;  // with its terminating zero
  if (fNameBlocks.empty() || fNameBlocks.back().bytes - fNameUsed < need) {
    const size_t grown = fNameBlocks.empty()
                             ? kFirstNameBlock
                             : (fNameBlocks.back().bytes + kNameBlockSlack) * 2 - kNameBlockSlack;
    const size_t bytes = std::max(std::min(grown, kLargestNameBlock), need);
    fNameBlocks.push_back({static_cast<char*>(fMemory->AllocateToFill(bytes)), bytes});
    fNameUsed = 0;
  }
  char* copy = fNameBlocks.back().memory + fNameUsed;
  if (!Name.empty()) std::memcpy(copy, Name.data(), Name.size());
  copy[Name.size()] = '\0';
  fNameUsed += need;
  return std::string_view(copy, Name.size());
}

void THashList::ReleaseNames() {
  for (const NameBlock& block : fNameBlocks) fMemory->Deallocate(block.memory, block.bytes);
  fNameBlocks.clear();
  fNameUsed = 0;
}

void THashList::Link(PLeaf Leaf, uint32_t Bucket) {
  PLeaf& head = HashList[Bucket];
  Leaf->Previous = nullptr;
  Leaf->Next = head;
  if (head != nullptr) head->Previous = Leaf;
  head = Leaf;
  fUsed[Bucket / 64] |= uint64_t{1} << (Bucket % 64);
  ++fCount;
}

void THashList::Unlink(PLeaf Leaf) {
  if (Leaf->Previous != nullptr) {
    Leaf->Previous->Next = Leaf->Next;
  } else {
    const uint32_t bucket = BucketOf(Leaf->Name, fListSize);
    HashList[bucket] = Leaf->Next;
    if (Leaf->Next == nullptr) fUsed[bucket / 64] &= ~(uint64_t{1} << (bucket % 64));
  }
  if (Leaf->Next != nullptr) Leaf->Next->Previous = Leaf->Previous;
  Leaf->Previous = nullptr;
  Leaf->Next = nullptr;
  --fCount;
}

PLeaf THashList::Add(std::string_view Key) {
  const PLeaf leaf = fLeaves.New();
  leaf->Name = StoreName(Key);
  leaf->Hash = VerifyHash(Key);
  Link(leaf, BucketOf(Key, fListSize));
  return leaf;
}

PLeaf THashList::NewLeaf(std::string_view Name) {
  const PLeaf leaf = fLeaves.New();
  leaf->Name = StoreName(Name);
  return leaf;
}

void THashList::HashLeaves(std::span<const PLeaf> Leaves, uint16_t ListSize, uint16_t* Buckets) {
  HashLeafNames(Leaves.data(), Leaves.size(), std::max<uint16_t>(ListSize, 1), Buckets);
}

void THashList::LinkLeaves(std::span<const PLeaf> Leaves) {
  if (Leaves.empty()) return;
  std::vector<uint16_t, TPageAllocator<uint16_t>> buckets(Leaves.size());
  HashLeaves(Leaves, fListSize, buckets.data());
  const TLeafRun run{Leaves, buckets};
  LinkHashed(std::span(&run, 1));
}

void THashList::LinkHashed(std::span<const TLeafRun> Runs) {
  // Forward: each leaf goes in front of its bucket's chain, as Add puts it;
  // only the Previous of a head that was there before is written out of
  // order (once per bucket).
  std::vector<uint64_t> touched(fUsed.size(), 0);
  size_t count = 0;
  for (const TLeafRun& run : Runs) {
    for (size_t i = 0; i < run.Leaves.size(); ++i) {
      const uint32_t b = run.Buckets[i];
      const PLeaf leaf = run.Leaves[i];
      PLeaf& head = HashList[b];
      const uint64_t bit = uint64_t{1} << (b % 64);
      if ((touched[b / 64] & bit) == 0) {
        touched[b / 64] |= bit;
        if (head != nullptr) head->Previous = leaf;
      }
      leaf->Next = head;
      head = leaf;
    }
    count += run.Leaves.size();
  }
  if (count == 0) return;
  // Backward: a leaf's Previous is the next leaf after it in its bucket.
  std::vector<PLeaf> later(fListSize, nullptr);
  for (size_t r = Runs.size(); r-- > 0;) {
    const TLeafRun& run = Runs[r];
    for (size_t i = run.Leaves.size(); i-- > 0;) {
      const uint32_t b = run.Buckets[i];
      run.Leaves[i]->Previous = later[b];
      later[b] = run.Leaves[i];
    }
  }
  for (size_t word = 0; word < touched.size(); ++word) fUsed[word] |= touched[word];
  fCount += static_cast<uint32_t>(count);
}

PLeaf THashList::GetObject(std::string_view Key) const {
  const uint32_t hash = VerifyHash(Key);
  for (PLeaf leaf = HashList[BucketOf(Key, fListSize)]; leaf != nullptr; leaf = leaf->Next) {
    if (leaf->Hash == hash && leaf->Name == Key) return leaf;
  }
  return nullptr;
}

void THashList::Delete(PLeaf Leaf) {
  if (Leaf == nullptr) return;
  Unlink(Leaf);
  if (OnDelete) OnDelete(Leaf);
  fLeaves.Release(Leaf);
}

void THashList::Rename(PLeaf Leaf, std::string_view NewName) {
  if (Leaf == nullptr) return;
  Unlink(Leaf);
  Leaf->Name = StoreName(NewName);
  Leaf->Hash = VerifyHash(NewName);
  Link(Leaf, BucketOf(NewName, fListSize));
}

void THashList::Clear() {
  if (OnDelete && fCount != 0) {
    for (uint32_t b = NextUsedBucket(0); b < fListSize; b = NextUsedBucket(b + 1)) {
      for (PLeaf leaf = HashList[b]; leaf != nullptr; leaf = leaf->Next) OnDelete(leaf);
    }
  }
  for (uint32_t b = NextUsedBucket(0); b < fListSize; b = NextUsedBucket(b + 1)) {
    HashList[b] = nullptr;
  }
  std::fill(fUsed.begin(), fUsed.end(), 0);
  fCount = 0;
  fLeaves.Clear();
  ReleaseNames();
}

}  // namespace vask
