// The storage interface every archive kind implements (GRF archives, patch
// archives, RGZ patches, the client folder), and the pieces they share: the
// result codes, the extraction callback, the memory manager through which
// tables obtain their memory, the hashed file table and the archive file
// stream.
//
// Ownership: a storage owns its memory manager only when it was created
// without one; a manager passed in must outlive every storage and table that
// uses it. A THashList owns its leaves and the bytes of their names; the
// `Data` of a leaf belongs to the storage, which releases it from the
// table's `OnDelete`. Streams passed to a storage stay the caller's unless a
// call says it takes them over. None of these classes is safe for concurrent
// use; one thread at a time may use a storage, its table and its manager.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"
#include "platform/result.h"
#include "platform/stream.h"

namespace vask {

// Why the last storage operation failed. The values are fixed: they are
// reported to the player and kept by callers.
enum TStorageError : uint8_t {
  seSuccess = 0,
  seFileNotFound = 1,
  seFileInUse = 2,
  seInvalidFile = 3,
  seInvalidWatermark = 4,
  seInvalidVersion = 5,
  seDataCorrupt = 6,
  seFileChanged = 7,
  seInvalidOperation = 8,
  seInternalError = 9,
  seOpenFailed = 10,
};

// The enumerator's name ("seDataCorrupt"), for messages and test output.
std::string_view StorageErrorName(TStorageError error);

// What an entry of a patch does.
enum TVaskFileFlag : uint8_t { ftAdd = 0, ftDelete = 1 };
// Where a patch goes.
enum TVaskDataType : uint8_t { dtFile = 0, dtGRF = 1 };

// Receives one entry during ExtractAll. `Name` belongs to the calling storage
// and is valid only during the call (its byte after the end is 0). `Raw` says
// whether `Data` holds the stored zlib bytes (true) or the plain bytes;
// `Size` is the inflated size. `Data` belongs to the caller, stands at 0 and
// is reused for the next entry. Return false to stop the walk.
using TExtractCallBack = std::function<bool(std::string_view Name, uint32_t Size,
                                            TVaskFileFlag FileFlag, bool Raw, Stream& Data)>;

// Where storages and tables obtain their memory: name bytes, leaves and entry
// records come from it in blocks. Implementations must be usable from
// whichever single thread uses the storages that share them.
class TMemoryManager {
 public:
  TMemoryManager() = default;
  TMemoryManager(const TMemoryManager&) = delete;
  TMemoryManager& operator=(const TMemoryManager&) = delete;
  virtual ~TMemoryManager() = default;

  // `Size` bytes, all zero; throws std::bad_alloc when there is no memory.
  virtual void* Allocate(size_t Size) = 0;
  // Gives back a block from Allocate; `MemorySize` is 0 or the block's size.
  virtual void Deallocate(void* MemoryPointer, size_t MemorySize) = 0;
  // `Size` bytes that the caller writes before it reads them, so they need
  // not be zero (record pools, name blocks); given back with Deallocate.
  virtual void* AllocateToFill(size_t Size) { return Allocate(Size); }
};

// The process heap, and for large blocks the system's pages.
class TDefaultMemoryManager final : public TMemoryManager {
 public:
  void* Allocate(size_t Size) override;
  void Deallocate(void* MemoryPointer, size_t MemorySize) override;
  void* AllocateToFill(size_t Size) override;

 private:
  static void* Take(size_t Size, bool Zeroed);
};

// Zero-filled records of a trivial type T carved from large blocks of a
// memory manager, so that loading a table of many entries costs a handful of
// allocations. Released records are reused. Every record goes away with the
// pool (Clear or destruction).
template <class T>
class TRecordPool {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  explicit TRecordPool(TMemoryManager& memory) : memory_(&memory) {}
  ~TRecordPool() { Clear(); }
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;

  T* New() {
    if (!free_.empty()) {
      T* record = free_.back();
      free_.pop_back();
      return std::construct_at(record);
    }
    if (left_ == 0) Grow();
    --left_;
    return std::construct_at(next_++);
  }
  void Release(T* record) { free_.push_back(record); }
  void Clear() {
    for (const Block& block : blocks_) memory_->Deallocate(block.memory, block.bytes);
    blocks_.clear();
    free_.clear();
    next_ = nullptr;
    left_ = 0;
    block_records_ = kFirstBlock;
  }

 private:
  static constexpr size_t kFirstBlock = 64;
  // Large blocks stay just under 4 MiB with the memory manager's own
  // bookkeeping, two huge pages where the system offers them.
  static constexpr size_t kLargestBlock = ((size_t{4} << 20) - 64) / sizeof(T);
  struct Block {
    void* memory;
    size_t bytes;
  };
  void Grow() {
    const size_t bytes = block_records_ * sizeof(T);
    void* memory = memory_->AllocateToFill(bytes);
    blocks_.push_back({memory, bytes});
    next_ = static_cast<T*>(memory);
    left_ = block_records_;
    block_records_ = std::min(block_records_ * 2, kLargestBlock);
  }

  TMemoryManager* memory_;
  std::vector<Block> blocks_;
  std::vector<T*> free_;
  T* next_ = nullptr;
  size_t left_ = 0;
  size_t block_records_ = kFirstBlock;
};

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

// The stream archives are opened through: another stream (normally a
// FileStream) with whole-buffer reads and writes that answer false when they
// fall short (a read past the end, a write that did not complete, a seek
// that failed) and keep the reason, for the storage to report.
class TStorageFileStream final : public Stream {
 public:
  explicit TStorageFileStream(std::unique_ptr<Stream> Base);
  static Result<std::unique_ptr<TStorageFileStream>> Open(const std::string& Path,
                                                          FileAccess Access, FileShare Share,
                                                          FileCreate Create);

  size_t Read(void* Buffer, size_t Count) override { return fBase->Read(Buffer, Count); }
  size_t Write(const void* Buffer, size_t Count) override { return fBase->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override { return fBase->Seek(Offset, Origin); }
  int64_t Size() override { return fBase->Size(); }
  bool SetSize(int64_t NewSize) override { return fBase->SetSize(NewSize); }

  // Writes the low `Count` bytes (1 to 4) of `Buffer`, least significant
  // first; returns the number of bytes written.
  int WriteInt(uint32_t Buffer, int Count);

  [[nodiscard]] bool ReadBuffer(void* Buffer, size_t Count);
  [[nodiscard]] bool WriteBuffer(const void* Buffer, size_t Count);
  [[nodiscard]] bool SeekTo(int64_t Position);
  [[nodiscard]] bool Truncate(int64_t NewSize);
  [[nodiscard]] bool ReadUInt32(uint32_t& Value);
  [[nodiscard]] bool WriteUInt32(uint32_t Value);
  // Pushes written bytes to the disk when the base is a file.
  [[nodiscard]] bool Flush();
  // Has the disk start on the bytes written so far (FileStream::StartFlush).
  void StartFlush();

  // Why the last of the calls above failed: the file, what failed and the
  // system's reason ("data.grf: write error: No space left on device").
  const std::string& ErrorText() const { return fErrorText; }

 private:
  bool Failed(const char* what);

  std::unique_ptr<Stream> fBase;
  std::string fErrorText;
};

class TStorage;
// Makes a storage of one kind, for code that picks the kind at run time.
using TStorageClass = std::unique_ptr<TStorage> (*)(TMemoryManager* AMemory);
template <class T>
std::unique_ptr<TStorage> CreateStorage(TMemoryManager* AMemory) {
  return std::make_unique<T>(AMemory);
}

// An archive or folder that entries are read from or written to. Operations
// return true on success; a failure sets LastError, which a later success
// does not reset, and ErrorText. Input and output errors are failures like
// any other: a storage throws nothing of its own but std::bad_alloc, when
// memory runs out (what a callback throws passes through). Names are byte
// strings, compared exactly.
//
// A kind that needs set-up calls its own InitStorage from its constructor
// and DoneStorage from its destructor (a base constructor cannot reach them).
class TStorage {
 public:
  // A null `AMemory` makes the storage own a TDefaultMemoryManager.
  explicit TStorage(TMemoryManager* AMemory);
  virtual ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  virtual bool Open(const std::string& FileName);
  virtual void Close();
  virtual bool Save();

  // Stores the plain bytes of `Data` (from its start) under `Name`.
  virtual bool Add(std::string_view Name, Stream& Data);
  // Stores the disk file `Location` under `Name`.
  virtual bool Add(std::string_view Name, const std::string& Location);
  // Stores zlib-compressed bytes; `Size` is their inflated size.
  virtual bool AddRaw(std::string_view Name, Stream& Data, uint32_t Size);
  virtual bool Rename(std::string_view OldName, std::string_view NewName);
  virtual bool Delete(PLeaf Leaf);
  virtual bool Delete(std::string_view Name);

  // The entry's plain bytes, written at `Data`'s position.
  virtual bool ExtractToStream(PLeaf Leaf, Stream& Data);
  virtual bool ExtractToStream(std::string_view Name, Stream& Data);
  // The entry's bytes as stored (compressed, deciphered).
  virtual bool ExtractToStreamRaw(PLeaf Leaf, Stream& Data);
  virtual bool ExtractToString(PLeaf Leaf, std::string& Output);
  virtual bool ExtractToString(std::string_view Name, std::string& Output);
  virtual bool ExtractToFile(PLeaf Leaf, const std::string& Location);
  virtual bool ExtractToFile(std::string_view Name, const std::string& Location);
  // Hands every entry to `CallBack` until it returns false.
  virtual void ExtractAll(const TExtractCallBack& CallBack) = 0;
  // True when `Data` (of `Size` bytes) begins with this kind's signature.
  virtual bool CheckHeader(Stream& Data, int64_t Size);

  TStorageError LastError() const { return fLastError; }
  // The last failure in words where the code alone does not tell it, such
  // as an input/output error ("data.grf: write error: No space left on
  // device"); empty when the last failure has nothing to add.
  const std::string& ErrorText() const { return fErrorText; }
  uint32_t FileCount() const { return fFileCount; }
  const std::string& TargetFile() const { return fTargetFile; }
  TVaskDataType TargetType() const { return fTargetType; }
  const std::string& FileName() const { return fFileName; }
  TMemoryManager& Memory() const { return *fMemory; }

 protected:
  virtual void InitStorage() {}
  virtual void DoneStorage() {}
  bool Fail(TStorageError Error, std::string Text = {}) {
    fLastError = Error;
    fErrorText = std::move(Text);
    return false;
  }

  std::unique_ptr<TMemoryManager> fOwnMemManager;
  TStorageError fLastError = seSuccess;
  std::string fErrorText;
  uint32_t fFileCount = 0;
  std::string fTargetFile;
  TVaskDataType fTargetType = dtFile;
  std::string fFileName;
  TMemoryManager* fMemory;
};

}  // namespace vask
