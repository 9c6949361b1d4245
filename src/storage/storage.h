// The storage interface every archive kind implements (GRF archives, patch
// archives, RGZ patches, the client folder): the result codes, the
// extraction callback and the storage itself. The memory manager, the
// hashed file table and the archive file stream that storages work with
// have their own headers, included here.
//
// Ownership: a storage owns its memory manager only when it was created
// without one; a manager passed in must outlive the storage. Streams passed
// to a storage stay the caller's unless a call says it takes them over. A
// storage is not safe for concurrent use; one thread at a time may use a
// storage, its table and its manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stream.h"
#include "storage/file_stream.h"
#include "storage/hash_list.h"
#include "storage/memory_manager.h"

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
