#include "storage/storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "platform/fs.h"

namespace vask {

namespace {

// Names are small; a block holds many of them.
constexpr size_t kNameBlockBytes = 64 * 1024;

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

void HashBatch(THashList::TBatchItem* items, size_t count, uint16_t list_size) {
  const Lanes top = {0xF0000000u, 0xF0000000u, 0xF0000000u, 0xF0000000u};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const unsigned char* name[4];
    size_t common = SIZE_MAX;
    for (int k = 0; k < 4; ++k) {
      name[k] = reinterpret_cast<const unsigned char*>(items[i + k].Name);
      common = std::min<size_t>(common, items[i + k].Length);
    }
    Lanes bucket = {0, 0, 0, 0};
    Lanes verify = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu};
    size_t j = 0;
    for (; j + 2 <= common; j += 2) {
      const Lanes even = {name[0][j], name[1][j], name[2][j], name[3][j]};
      bucket = (bucket << 4) + even;
      Lanes g = bucket & top;
      bucket = (bucket ^ (g >> 24)) & ~g;
      verify ^= (verify << 7) ^ even ^ (verify >> 3);
      const Lanes odd = {name[0][j + 1], name[1][j + 1], name[2][j + 1], name[3][j + 1]};
      bucket = (bucket << 4) + odd;
      g = bucket & top;
      bucket = (bucket ^ (g >> 24)) & ~g;
      verify ^= ~((verify << 11) ^ odd ^ (verify >> 5));
    }
    for (int k = 0; k < 4; ++k) {
      NameHash h;
      h.bucket = bucket[k];
      h.verify = verify[k];
      HashTail(h, name[k], j, items[i + k].Length);
      items[i + k].Bucket = h.bucket % list_size;
      items[i + k].Hash = h.verify;
    }
  }
  for (; i < count; ++i) {
    NameHash h;
    HashTail(h, reinterpret_cast<const unsigned char*>(items[i].Name), 0, items[i].Length);
    items[i].Bucket = h.bucket % list_size;
    items[i].Hash = h.verify;
  }
}

}  // namespace

std::string_view StorageErrorName(TStorageError error) {
  switch (error) {
    case seSuccess: return "seSuccess";
    case seFileNotFound: return "seFileNotFound";
    case seFileInUse: return "seFileInUse";
    case seInvalidFile: return "seInvalidFile";
    case seInvalidWatermark: return "seInvalidWatermark";
    case seInvalidVersion: return "seInvalidVersion";
    case seDataCorrupt: return "seDataCorrupt";
    case seFileChanged: return "seFileChanged";
    case seInvalidOperation: return "seInvalidOperation";
    case seInternalError: return "seInternalError";
    case seOpenFailed: return "seOpenFailed";
  }
  return "unknown storage error";
}

// --- memory ---------------------------------------------------------------

void* TDefaultMemoryManager::Allocate(size_t Size) {
  void* memory = std::calloc(std::max<size_t>(Size, 1), 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void TDefaultMemoryManager::Deallocate(void* MemoryPointer, size_t /*MemorySize*/) {
  std::free(MemoryPointer);
}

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
  while (fIndex < fList->ListSize()) {
    const PLeaf head = fList->Bucket(fIndex++);
    if (head != nullptr) {
      fLeaf = head;
      return true;
    }
  }
  fLeaf = nullptr;
  return false;
}

THashList::THashList(uint16_t AListSize, TMemoryManager* AMemory)
    : fListSize(std::max<uint16_t>(AListSize, 1)),
      HashList(fListSize, nullptr),
      fOwnedMemManager(AMemory == nullptr ? std::make_unique<TDefaultMemoryManager>() : nullptr),
      fMemory(AMemory == nullptr ? fOwnedMemManager.get() : AMemory),
      fLeaves(*fMemory) {}

THashList::~THashList() {
  Clear();
  // The leaf pool gives its blocks back before an owned manager goes.
  fLeaves.Clear();
}

std::string_view THashList::StoreName(std::string_view Name) {
  const size_t need = Name.size() + 1;  // with its terminating zero
  if (fNameBlocks.empty() || fNameBlocks.back().bytes - fNameUsed < need) {
    const size_t bytes = std::max(kNameBlockBytes, need);
    fNameBlocks.push_back({static_cast<char*>(fMemory->Allocate(bytes)), bytes});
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
  ++fCount;
}

void THashList::Unlink(PLeaf Leaf) {
  if (Leaf->Previous != nullptr) {
    Leaf->Previous->Next = Leaf->Next;
  } else {
    HashList[BucketOf(Leaf->Name, fListSize)] = Leaf->Next;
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

void THashList::AddBatch(std::vector<TBatchItem>& Items) {
  const size_t count = Items.size();
  if (count == 0) return;
  HashBatch(Items.data(), count, fListSize);

  // Sort by bucket (counting sort); within a bucket the newest comes first,
  // as Add would have put it.
  std::vector<uint32_t> start(size_t{fListSize} + 1, 0);
  for (const TBatchItem& item : Items) ++start[item.Bucket + 1];
  for (size_t b = 0; b < fListSize; ++b) start[b + 1] += start[b];
  std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
  auto order = std::make_unique_for_overwrite<uint32_t[]>(count);
  for (size_t i = count; i-- > 0;) order[cursor[Items[i].Bucket]++] = static_cast<uint32_t>(i);

  for (uint32_t b = 0; b < fListSize; ++b) {
    if (start[b] == start[b + 1]) continue;
    PLeaf first = nullptr;
    PLeaf previous = nullptr;
    for (uint32_t k = start[b]; k < start[b + 1]; ++k) {
      const TBatchItem& item = Items[order[k]];
      const PLeaf leaf = fLeaves.New();
      leaf->Name = std::string_view(item.Name, item.Length);
      leaf->Hash = item.Hash;
      leaf->Data = item.Data;
      leaf->Previous = previous;
      if (previous != nullptr) {
        previous->Next = leaf;
      } else {
        first = leaf;
      }
      previous = leaf;
    }
    PLeaf& head = HashList[b];
    previous->Next = head;
    if (head != nullptr) head->Previous = previous;
    head = first;
  }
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
    for (PLeaf head : HashList) {
      for (PLeaf leaf = head; leaf != nullptr; leaf = leaf->Next) OnDelete(leaf);
    }
  }
  std::fill(HashList.begin(), HashList.end(), nullptr);
  fCount = 0;
  fLeaves.Clear();
  ReleaseNames();
}

// --- archive file stream --------------------------------------------------

TStorageFileStream::TStorageFileStream(std::unique_ptr<Stream> Base) : fBase(std::move(Base)) {}

Result<std::unique_ptr<TStorageFileStream>> TStorageFileStream::Open(const std::string& Path,
                                                                     FileAccess Access,
                                                                     FileShare Share,
                                                                     FileCreate Create) {
  auto file = FileStream::Open(Path, Access, Share, Create);
  if (!file) return file.status();
  return std::make_unique<TStorageFileStream>(std::move(file).value());
}

int TStorageFileStream::WriteInt(uint32_t Buffer, int Count) {
  const int count = std::clamp(Count, 1, 4);
  unsigned char bytes[4];
  StoreLE32(bytes, Buffer);
  return static_cast<int>(Write(bytes, static_cast<size_t>(count)));
}

bool TStorageFileStream::Failed(const char* what) {
  const auto* file = dynamic_cast<const FileStream*>(fBase.get());
  if (file == nullptr) {
    fErrorText = what;
    return false;
  }
  fErrorText = file->path() + ": " + what;
  if (file->last_error() != 0) fErrorText += std::string(": ") + std::strerror(file->last_error());
  return false;
}

bool TStorageFileStream::ReadBuffer(void* Buffer, size_t Count) {
  return Read(Buffer, Count) == Count || Failed("read error");
}

bool TStorageFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  return Count == 0 || Write(Buffer, Count) == Count || Failed("write error");
}

bool TStorageFileStream::SeekTo(int64_t Position) {
  return (Position >= 0 && Seek(Position, SeekOrigin::kBegin) == Position) || Failed("seek error");
}

bool TStorageFileStream::Truncate(int64_t NewSize) {
  return SetSize(NewSize) || Failed("cannot set the file size");
}

bool TStorageFileStream::ReadUInt32(uint32_t& Value) {
  unsigned char bytes[4];
  if (!ReadBuffer(bytes, 4)) return false;
  Value = LoadLE32(bytes);
  return true;
}

bool TStorageFileStream::WriteUInt32(uint32_t Value) {
  return WriteInt(Value, 4) == 4 || Failed("write error");
}

bool TStorageFileStream::Flush() {
  auto* file = dynamic_cast<FileStream*>(fBase.get());
  return file == nullptr || file->Flush() || Failed("cannot flush");
}

// --- storage defaults -----------------------------------------------------

TStorage::TStorage(TMemoryManager* AMemory)
    : fOwnMemManager(AMemory == nullptr ? std::make_unique<TDefaultMemoryManager>() : nullptr),
      fMemory(AMemory == nullptr ? fOwnMemManager.get() : AMemory) {}

TStorage::~TStorage() = default;

bool TStorage::Open(const std::string& /*FileName*/) { return true; }
void TStorage::Close() {}
bool TStorage::Save() { return true; }
bool TStorage::Add(std::string_view /*Name*/, Stream& /*Data*/) { return false; }

bool TStorage::Add(std::string_view Name, const std::string& Location) {
  if (!FileExists(Location)) return Fail(seFileNotFound);
  if (IsFileInUse(Location)) return Fail(seFileInUse);
  auto file = FileStream::Open(Location, FileAccess::kRead, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  if (!file) return Fail(seFileInUse);
  return Add(Name, **file);
}

bool TStorage::AddRaw(std::string_view, Stream&, uint32_t) { return false; }
bool TStorage::Rename(std::string_view, std::string_view) { return false; }
bool TStorage::Delete(PLeaf) { return false; }
bool TStorage::Delete(std::string_view) { return false; }
bool TStorage::ExtractToStream(PLeaf, Stream&) { return false; }
bool TStorage::ExtractToStream(std::string_view, Stream&) { return false; }
bool TStorage::ExtractToStreamRaw(PLeaf, Stream&) { return false; }
bool TStorage::ExtractToString(PLeaf, std::string&) { return false; }
bool TStorage::ExtractToString(std::string_view, std::string&) { return false; }
bool TStorage::ExtractToFile(PLeaf, const std::string&) { return false; }
bool TStorage::ExtractToFile(std::string_view, const std::string&) { return false; }
bool TStorage::CheckHeader(Stream&, int64_t) { return false; }

}  // namespace vask
