// RGZ patches: a gzip member whose content is a flat run of records. The
// body may be a zlib stream, as in our own compressed stream frame
// (frame.h), or raw deflate, as in a standard gzip file: the game's own
// patches are made that way. The records: a folder ('d', a length byte N
// and N name bytes), a file ('f', N, N name bytes, a 4-byte little-endian
// size S and S plain bytes), the end ('e'). Any other byte between records
// is skipped. N counts the name's terminating zero, though a name may also
// fill all N bytes without one. A folder record is only skipped, whatever
// its name. An RGZ patch always goes into the client folder and never names
// a target archive.
//
// The content is inflated into a temporary file beside the patch (its name
// followed by ".temp"), every record is checked against the content, and
// only then are the files handed over, each as a read-only window onto the
// temporary file: memory does not grow with the patch, and a damaged patch
// hands over nothing. The temporary file is removed afterwards in every
// case, also when a callback throws.
//
// Failures set LastError and ErrorText(), which always says what happened:
//   Open        seFileNotFound, seFileInUse
//   ExtractAll  seDataCorrupt       the member is damaged (body, CRC-32 or
//                                   length); a record runs past the content;
//                                   a file's name is empty or has a zero
//                                   before its last byte; the content is
//                                   larger than MaxContentSize()
//               seOpenFailed        the temporary file cannot be created or
//                                   written
//               seInvalidOperation  no patch is open
// ExtractAll returns nothing: a LastError that changed during the call means
// the walk failed and nothing was handed over.
//
// TRGZWriter writes RGZ patches for the operator's tool.
//
// Ownership: the storage owns the open patch stream; the writer owns its
// files until it is destroyed. Neither is safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/stream.h"
#include "storage/storage.h"

namespace vask {

enum class TRGZRecordType : uint8_t { kFolder = 'd', kFile = 'f', kEnd = 'e' };

// One folder or file record. `Name` excludes the terminating zero, which
// follows it in memory (a folder's name ends at its first zero); it and `Data` (a file's bytes,
// standing at 0, empty for a folder) are valid only during the call. Return false to stop.
using TRGZRecordCallBack =
    std::function<bool(TRGZRecordType Type, std::string_view Name, uint32_t Size, Stream& Data)>;

class TStorageRGZ final : public TStorage {
 public:
  // The most content a patch may inflate to: the trailer records the length
  // modulo 2^32, so larger content could not be checked.
  static constexpr uint64_t kMaxContentSize = 0xFFFFFFFFu;

  explicit TStorageRGZ(TMemoryManager* AMemory = nullptr);
  ~TStorageRGZ() override;

  // Opens the patch for reading and writing, denying other writers.
  bool Open(const std::string& FileName) override;
  // Reads the patch from `Data`, which the storage takes over; `FileName`
  // names it, and the temporary file is `FileName` + ".temp".
  bool OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName);
  void Close() override;
  // Hands every file record over in record order: its name, its size,
  // ftAdd, Raw false and its plain bytes.
  void ExtractAll(const TExtractCallBack& CallBack) override;
  // True when `Data`, of `Size` bytes (more than 10), starts with the gzip
  // magic, method 8 (deflate) and no reserved flag.
  bool CheckHeader(Stream& Data, int64_t Size) override;

  // Every folder and file record, in record order, after the same checks as
  // ExtractAll. False when the walk failed (LastError says why); true when
  // it went through or `CallBack` stopped it.
  bool ExtractRecords(const TRGZRecordCallBack& CallBack);

  bool IsOpen() const { return FileData != nullptr; }
  // Content beyond this many bytes is refused (at most kMaxContentSize).
  uint64_t MaxContentSize() const { return fMaxContentSize; }
  void SetMaxContentSize(uint64_t Bytes);

 protected:
  void InitStorage() override;
  void DoneStorage() override;

 private:
  bool Failure(TStorageError Error, std::string Text);
  bool Inflate(Stream& Content, const std::string& ContentName);

  std::unique_ptr<TStorageFileStream> FileData;
  uint64_t fMaxContentSize = kMaxContentSize;
};

// Writes an RGZ patch as the game's own are made: the records in the order
// they are added, then the end record, all in one standard gzip member (raw
// deflate, time 0, operating system 0), which the patcher reads as well as
// its own frame. The records go to a content file beside the patch (its
// name followed by ".content") first, so that a large patch is never held in
// memory; the patch itself is written by Finish only, and a writer that is
// not finished leaves no file behind and an older patch of that name as it
// was. Names are stored as given ("\" between folders).
class TRGZWriter {
 public:
  // A name and its terminating zero fit the record's length byte.
  static constexpr size_t kMaxNameLength = 254;

  // Prepares the patch `Path`; its content file is created at once.
  static Result<std::unique_ptr<TRGZWriter>> Create(const std::string& Path);
  ~TRGZWriter();
  TRGZWriter(const TRGZWriter&) = delete;
  TRGZWriter& operator=(const TRGZWriter&) = delete;

  Status AddFolder(std::string_view Name);
  // A file record holding the bytes of `Data` from its start to its end.
  Status AddFile(std::string_view Name, Stream& Data);
  // A file record holding the disk file `Location`.
  Status AddFile(std::string_view Name, const std::string& Location);
  // Writes the end record, compresses the content into the patch and pushes
  // it to the disk.
  Status Finish();

  // Only Create makes writers.
  class Key {
    friend class TRGZWriter;
    Key() = default;
  };
  TRGZWriter(Key, std::string Path, std::unique_ptr<Stream> Content);

 private:
  Status CheckName(std::string_view Name, bool File) const;
  Status AddFile(std::string_view Name, Stream& Data, const std::string& Label);

  std::string fPath;
  std::unique_ptr<Stream> fContent;
  bool fFinished = false;
};

}  // namespace vask
