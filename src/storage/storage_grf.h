// GRF archives, the game client's resource containers: opening versions
// 0x100 to 0x103, 0x200 and 0x300 (past 4 GiB, with 64-bit offsets),
// extracting entries (deciphering those of version 1 archives), and
// changing archives in place: adding data to version 0x200 and 0x300
// archives, deleting and renaming entries, saving the file table, creating
// new archives. Several entries may name the same stored bytes (GRF Editor
// stores equal content once); nothing frees bytes an entry still names.
//
// The archive file is held open, denying other writers, from Open to Close.
// The whole file table is kept in memory; every size, count and offset read
// from the file is checked against the file before it is used. Saving writes
// the new table where it overwrites neither the table the header names nor
// any entry's data, pushes it to the disk, and only then points the header at
// it: an archive whose save is cut short opens with its old table or with the
// new one.
//
// Ownership: the storage owns its archive stream, its table and the entry
// records; leaves and records stay valid until the entry is removed, the
// table is reloaded, or the storage is closed. Not safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/free_room.h"
#include "storage/storage.h"

namespace vask {

// One entry of a GRF file table, kept in its leaf.
struct TGRFEntry {
  TUnaligned<uint64_t> Offset;  // absolute position of the data in the archive
  TUnaligned<uint32_t> CompressedSize;
  TUnaligned<uint32_t> AlignedSize;  // bytes reserved at Offset
  TUnaligned<uint32_t> RealSize;     // inflated size
  uint8_t Flags;                     // 1 file, 2 mixed cipher, 4 header-only cipher
  bool Deleted;                      // removed by Delete; dropped from the table by Save
};
static_assert(sizeof(TGRFEntry) == 22 && alignof(TGRFEntry) == 1);

inline constexpr uint8_t kGRFFlagFile = 1;
inline constexpr uint8_t kGRFFlagMixedCipher = 2;
inline constexpr uint8_t kGRFFlagHeaderCipher = 4;
// Enciphered by the publisher in a way no public tool decodes (0x300
// archives): copied as stored, never inflated.
inline constexpr uint8_t kGRFFlagPublisherCipher = 0x80;
// Header size; stored offsets count from the end of the header.
inline constexpr uint32_t kGRFHeaderSize = 46;
// A version 0x200 record names at most this many bytes.
inline constexpr size_t kGRFMaxNameLength = 254;

class TStorageGRF final : public TStorage {
 public:
  explicit TStorageGRF(TMemoryManager* AMemory = nullptr);
  ~TStorageGRF() override;

  using TStorage::Add;
  using TStorage::Delete;
  using TStorage::ExtractToFile;
  using TStorage::ExtractToStream;
  using TStorage::ExtractToString;

  // Opens the archive, or creates an empty version 0x200 archive there when
  // the file does not exist (a file that cannot be created or written is
  // seOpenFailed, with ErrorText saying why).
  bool Open(const std::string& FileName) override;
  // Creates (or replaces) `FileName` as an empty archive of version 0x200 or
  // 0x300 and keeps it open.
  bool CreateNew(const std::string& FileName, uint32_t NewVersion);
  // Opens the archive held by `Data`, which the storage takes over; nothing
  // is created. Used for archives that must stay read-only and for archives
  // in memory.
  bool OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName);
  // Drops the archive and any unsaved change to its table.
  void Close() override;
  bool Save() override;

  bool Add(std::string_view Name, Stream& Data) override;
  // Stored bytes are written as they are, whatever they hold: a zlib stream,
  // or data compressed or enciphered otherwise. Equal stored bytes written
  // in one session share one place.
  bool AddRaw(std::string_view Name, Stream& Data, uint32_t Size) override;
  // AddRaw keeping the flags a source archive gave the entry beyond its
  // cipher bits (0x80: enciphered by the publisher, which no client of ours
  // inflates), for merges of one GRF archive into another.
  bool AddRawFlagged(std::string_view Name, Stream& Data, uint32_t Size, uint8_t Flags);
  // Whether data of these stored sizes, and records of `NewRecordBytes` more
  // in the table, stay within what this archive's version can address
  // (4 GiB before 0x300), wherever they would go. Changes nothing.
  bool Fits(std::span<const uint32_t> StoredSizes, uint64_t NewRecordBytes);
  bool Rename(std::string_view OldName, std::string_view NewName) override;
  bool Delete(PLeaf Leaf) override;
  bool Delete(std::string_view Name) override;

  bool ExtractToStream(PLeaf Leaf, Stream& Data) override;
  bool ExtractToStream(std::string_view Name, Stream& Data) override;
  bool ExtractToStreamRaw(PLeaf Leaf, Stream& Data) override;
  bool ExtractToString(PLeaf Leaf, std::string& Output) override;
  bool ExtractToString(std::string_view Name, std::string& Output) override;
  bool ExtractToFile(PLeaf Leaf, const std::string& Location) override;
  bool ExtractToFile(std::string_view Name, const std::string& Location) override;
  // Walks the table in its enumeration order and hands every file entry's
  // stored bytes over (Raw true); entries that cannot be read are skipped
  // and leave their code in LastError. `CallBack` must not change this
  // storage.
  void ExtractAll(const TExtractCallBack& CallBack) override;
  // During ExtractAll's call of its callback, the leaf handed over.
  PLeaf WalkingLeaf() const { return fWalking; }
  // "Master of Magic" at the start, or GRF Editor's lead of a version 0x300
  // archive.
  bool CheckHeader(Stream& Data, int64_t Size) override;

  // Writes the archive again into `Out`, from its start, without a byte
  // nothing refers to: the header, every live entry's stored bytes (as
  // stored: enciphered data stays enciphered, nothing is inflated) one after
  // another in the order they lie in this file, then the table. Version,
  // watermark, names, flags and sizes stay; only offsets change. This
  // storage is not changed. With `NewVersion` (0x200 or 0x300, from the
  // other of the two) the copy is of that version: offsets and the table as
  // it stores them, the lead as a new archive of it has. Fails with
  // seFileChanged while the table has unsaved changes, seInvalidVersion for a
  // version Save cannot write or a conversion of another kind,
  // seInvalidOperation when the copy would not fit its version's offsets,
  // seDataCorrupt when an entry's bytes lie beyond the end of the file, and
  // seOpenFailed (with ErrorText) when the file cannot be read or `Out`
  // written. `Out` is emptied first. `Progress`, when given, hears of every
  // step (each chunk of at most 1 MiB), the last at Written == Total, the
  // copy's size; when it answers false the copy is abandoned there
  // (seInvalidOperation).
  using TCopyProgress = std::function<bool(uint64_t Written, uint64_t Total)>;
  bool WriteCompactCopy(TStorageFileStream& Out, uint32_t NewVersion = 0,
                        const TCopyProgress& Progress = {});
  // The bytes of the file that the table on disk refers to nowhere: neither
  // the header, the table nor any entry's data (an extent entries share
  // counts once), wherever they lie, what follows the last referenced byte
  // included. Fails with seFileChanged while the table has unsaved changes.
  bool UnreferencedBytes(uint64_t& Bytes);

  static TGRFEntry* Entry(PLeaf Leaf) { return static_cast<TGRFEntry*>(Leaf->Data()); }

  bool IsOpen() const { return FileData != nullptr; }
  bool TableLoaded() const { return fTableLoaded; }
  bool Modified() const { return fModified; }
  bool TableAtEnd() const { return fTableAtEnd; }

  // The file table: 54251 buckets; deleted entries stay in it, marked,
  // until Save.
  THashList Files;
  // As in the header; RealTableOffset = TableOffset + 46.
  uint64_t TableOffset = 0;
  uint64_t RealTableOffset = 0;
  uint32_t Seeds = 0;
  uint32_t Version = 0;
  // The version 0x200 and 0x300 table block.
  uint32_t CompressedTableSize = 0;
  uint32_t RealTableSize = 0;
  // The header carries the 1, 2 .. 14 watermark rather than zeros.
  bool AllowCrypt = false;

 protected:
  void InitStorage() override;
  void DoneStorage() override;

 private:
  bool Load(std::unique_ptr<TStorageFileStream> Data);
  // An archive that could not be read while opening: nothing of it stays.
  bool LoadFailed();
  // A write, seek or flush of the archive failed.
  bool WriteFailed(const TStorageFileStream& File);
  bool LoadTable();
  // One of each per table version: grf_table_v1.cc, _v2.cc, _v3.cc.
  bool LoadTableV1();
  bool LoadTableV2();
  bool LoadTableV3();
  bool LoadCompressedTable(size_t BlockHeader, size_t OffsetBytes);
  bool CreateArchive(const std::string& FileName, uint32_t NewVersion);
  bool SaveTable(const std::string& Table);
  // Where the table being built places each entry's data.
  using TOffsetOf = std::function<uint64_t(const TGRFEntry&)>;
  std::string BuildTableV1(const TOffsetOf& OffsetOf) const;
  std::string BuildTableV2(const TOffsetOf& OffsetOf) const;
  std::string BuildTableV3(const TOffsetOf& OffsetOf) const;
  std::string BuildCompressedTable(const TOffsetOf& OffsetOf, size_t OffsetBytes) const;
  // Why an archive cannot take more, for ErrorText.
  std::string TooLargeText() const;
  uint64_t LiveDataEnd() const;
  void DropDeletedEntries();
  PLeaf FindLive(std::string_view Name) const;
  bool CheckExtract(PLeaf Leaf);
  bool ExtractPlain(PLeaf Leaf, std::string& Plain);
  // The extents the table on disk refers to in a file of `FileSize` bytes,
  // as long as no entry has been given new data since it was read.
  std::vector<TFreeRoom::TExtent> DiskExtents(uint64_t FileSize) const;
  // The room this session may write into, from the table on disk.
  void PrepareRoom();
  // Points the entry `Name` (its leaf and record, when it has them) at
  // stored bytes already written at `Position`.
  bool Store(PLeaf Leaf, TGRFEntry* Record, std::string_view Name, uint64_t Position,
             uint32_t StoredSize, uint32_t RealSize);

  std::unique_ptr<TStorageFileStream> FileData;
  bool fTableLoaded = false;
  bool fModified = false;
  bool fTableAtEnd = false;
  std::array<uint8_t, 8> fAlignPadding{};
  // The header's first 30 bytes as read (or written), for copies of it.
  std::string fLead;
  PLeaf fWalking = nullptr;
  // The table block the header on disk names, or [0, 0) when the header
  // lists no entries: a save must not write over it.
  uint64_t fDiskTableStart = 0;
  uint64_t fDiskTableEnd = 0;
  // Where this session's new data and table go; prepared at its first
  // write, forgotten when a table is committed.
  TFreeRoom fRoom;
  bool fRoomReady = false;
  // Written since the disk was last asked to start on the file.
  uint64_t fUnflushedBytes = 0;
  // The data this session wrote, by CRC-32 and size, so that equal data is
  // written once and shared: patches store one content under many names.
  // Forgotten with the room, since only this session's room is sure to
  // hold what was written there.
  struct TWrittenKey {
    uint32_t Crc;
    uint32_t Size;
    bool operator==(const TWrittenKey&) const = default;
  };
  struct TWrittenHash {
    size_t operator()(const TWrittenKey& Key) const {
      return std::hash<uint64_t>()(uint64_t{Key.Crc} << 32 | Key.Size);
    }
  };
  std::unordered_multimap<TWrittenKey, uint64_t, TWrittenHash> fWritten;
  // Where `Data` (of `Size` stored bytes) already lies in this session's
  // room, byte for byte; 0 when it does not.
  uint64_t FindWritten(const TWrittenKey& Key, const std::string& Data);
};

// A GRF archive's failure in a few words ("damaged data"), for one-line
// messages to operators and logs; the player's texts are ApplyErrorMessage's.
std::string_view GrfErrorReason(TStorageError Error);
// The archive's own words for its last failure when it has them (an
// input/output error names the file and the system's reason), else `What`
// and the reason for its code: "data.grf: damaged data".
std::string GrfProblem(const std::string& What, const TStorage& Archive);

}  // namespace vask
