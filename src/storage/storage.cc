/*
 * Supplies what a storage kind inherits when it does not override an operation. Open, Close and
 * Save succeed as empty steps, while the entry operations refuse with false. The exception is Add
 * from a disk file, which opens the file and hands its stream to the kind's own Add.
 */
#include "storage/storage.h"

#include <memory>

#include "platform/fs.h"

namespace vask {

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
  // Reached only by a value outside the enumerators, such as 11 cast to the type.
  return "unknown storage error";
}

// --- storage defaults -----------------------------------------------------

TStorage::TStorage(TMemoryManager* AMemory)
    : fOwnMemManager(AMemory == nullptr ? std::make_unique<TDefaultMemoryManager>() : nullptr),
      fMemory(AMemory == nullptr ? fOwnMemManager.get() : AMemory) {}

TStorage::~TStorage() = default;

bool TStorage::Open(const std::string& /*FileName*/) { return true; }
void TStorage::Close() {}
bool TStorage::Save() { return true; }
// Like the refusals below, this returns without calling Fail, so LastError and ErrorText keep
// their earlier values.
bool TStorage::Add(std::string_view /*Name*/, Stream& /*Data*/) { return false; }

bool TStorage::Add(std::string_view Name, const std::string& Location) {
  // Tested before the open, whose failure is always reported as seFileInUse, so a missing file
  // gets its own code.
  if (!FileExists(Location)) return Fail(seFileNotFound);
  if (IsFileInUse(Location)) return Fail(seFileInUse);
  auto file = FileStream::Open(Location, FileAccess::kRead, FileShare::kExclusive,
                               FileCreate::kOpenExisting);
  if (!file) return Fail(seFileInUse);
  // The call is virtual and reaches the derived kind's override. The stream closes on return, so
  // an override must read all it needs before then.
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
