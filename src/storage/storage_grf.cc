#include "storage/storage_grf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "platform/deflate.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "storage/grf_cipher.h"
#include "storage/grf_format.h"
#include "storage/patch_integrity.h"

namespace vask {

namespace grf {

bool Inflate(const std::string& input, uint32_t real_size, std::string& out) {
  out.clear();
  if (input.empty()) return real_size == 0;
  const InflateResult inflated = InflateToString(input, InflateFormat::kZlib, real_size, out);
  if (inflated.status == InflateStatus::kNoMemory) throw std::bad_alloc();
  return inflated.ok() && out.size() == real_size;
}

}  // namespace grf

namespace {

using grf::AlignUp8;
using grf::Inflate;
using grf::IsVersion1;
using grf::kCountBias;
using grf::kEventHorizon;
using grf::kHeaderTableField;
using grf::kLeadAndKeyLength;
using grf::kLeadLength;
using grf::kSignature;
using grf::kSignatureLength;
using grf::kVersion2;
using grf::kVersion3;
using grf::Version1CipherBit;

constexpr size_t kCopyChunk = 1024 * 1024;
// How much a merge writes before the disk is asked to start on it.
constexpr uint64_t kStartFlushBytes = 16 * 1024 * 1024;

// Where an entry's data lies in the archive it belongs to.
uint64_t StoredOffset(const TGRFEntry& entry) { return entry.Offset; }

// The first 30 bytes of a new archive: for 0x300 as GRF Editor writes them,
// before it the signature with the watermark of zeros, or of 2 to 14.
std::string LeadAndKey(uint32_t version, bool allow_crypt) {
  std::string lead;
  if (version == kVersion3) {
    lead.assign(kEventHorizon, kLeadLength);
    for (char i = 1; i <= 14; ++i) lead.push_back(i);
    return lead;
  }
  lead.assign(kSignature, kSignatureLength);
  lead.push_back('\0');
  lead.push_back(allow_crypt ? '\1' : '\0');
  for (char i = 0; i < 13; ++i) lead.push_back(allow_crypt ? static_cast<char>(i + 2) : '\0');
  return lead;
}

}  // namespace

TStorageGRF::TStorageGRF(TMemoryManager* AMemory)
    : TStorage(AMemory), Files(THashList::kGRFListSize, fMemory, sizeof(TGRFEntry)) {
  InitStorage();
}

TStorageGRF::~TStorageGRF() { DoneStorage(); }

void TStorageGRF::InitStorage() {
  fTargetType = dtGRF;
  fAlignPadding.fill(0);
}

void TStorageGRF::DoneStorage() { Close(); }

// --- opening --------------------------------------------------------------

bool TStorageGRF::Open(const std::string& FileName) {
  Close();
  fFileName = FileName;
  if (!FileExists(FileName)) {
    if (!CreateArchive(FileName, kVersion2)) return false;
    fTableLoaded = true;
    return true;
  }
  if (IsFileInUse(FileName)) return Fail(seFileInUse);
  auto file = TStorageFileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                       FileCreate::kOpenExisting);
  if (!file) return Fail(seOpenFailed);
  return Load(std::move(file).value());
}

bool TStorageGRF::OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName) {
  Close();
  fFileName = FileName;
  if (Data == nullptr) return Fail(seInternalError);
  return Load(std::make_unique<TStorageFileStream>(std::move(Data)));
}

bool TStorageGRF::Load(std::unique_ptr<TStorageFileStream> Data) {
  FileData = std::move(Data);
  TStorageFileStream& file = *FileData;
  if (!file.SeekTo(0)) return LoadFailed();
  // A short file is judged by the bytes it has: a wrong signature is an
  // invalid file however short it is.
  uint8_t header[kGRFHeaderSize];
  size_t got = 0;
  while (got < sizeof header) {
    const size_t n = file.Read(header + got, sizeof header - got);
    if (n == 0) break;
    got += n;
  }
  const auto* text = reinterpret_cast<const char*>(header);
  fLead.assign(text, std::min(got, kLeadAndKeyLength));
  fTableLoaded = false;
  // Readers of 0x300 take either lead and look at no key byte.
  if (got == kGRFHeaderSize && LoadLE32(header + 42) == kVersion3 &&
      (std::memcmp(text, kSignature, kSignatureLength + 1) == 0 ||
       std::memcmp(text, kEventHorizon, kLeadLength) == 0)) {
    Version = kVersion3;
    AllowCrypt = false;
    if (header[35] == 0 && header[36] == 0 && header[37] == 0) {
      TableOffset = LoadLE64(header + 30);
      Seeds = 0;
      fFileCount = LoadLE32(header + 38);
    } else {
      // Not an offset of 64 bits (past a terabyte): as GRF Editor reads it.
      TableOffset = LoadLE32(header + 30);
      Seeds = LoadLE32(header + 34);
      fFileCount = LoadLE32(header + 38) - Seeds - kCountBias;
    }
    if (TableOffset > std::numeric_limits<uint64_t>::max() - kGRFHeaderSize) {
      return Fail(seDataCorrupt);
    }
    RealTableOffset = TableOffset + kGRFHeaderSize;
    return LoadTable();
  }
  if (got < kSignatureLength || std::memcmp(text, kSignature, kSignatureLength) != 0) {
    return Fail(seInvalidFile);
  }
  // The watermark, a byte at a time: a mismatch before the file ends is a
  // bad watermark, the end of the file before a mismatch a failed read.
  const auto byte_at = [&](size_t at, uint8_t& value) {
    if (at >= got) return false;
    value = header[at];
    return true;
  };
  uint8_t byte = 0;
  if (!byte_at(15, byte)) return LoadFailed();
  if (byte != 0) return Fail(seInvalidWatermark);
  uint8_t selector = 0;
  if (!byte_at(16, selector)) return LoadFailed();
  if (selector > 1) return Fail(seInvalidWatermark);
  for (uint8_t i = 0; i < 13; ++i) {
    if (!byte_at(17 + size_t{i}, byte)) return LoadFailed();
    if (byte != (selector == 1 ? i + 2 : 0)) return Fail(seInvalidWatermark);
  }
  AllowCrypt = selector == 1;
  if (got < kGRFHeaderSize) return LoadFailed();
  TableOffset = LoadLE32(header + 30);
  RealTableOffset = TableOffset + kGRFHeaderSize;
  Seeds = LoadLE32(header + 34);
  // Wraps for a damaged header; checked against the table below.
  fFileCount = LoadLE32(header + 38) - Seeds - kCountBias;
  Version = LoadLE32(header + 42);
  return LoadTable();
}

bool TStorageGRF::LoadFailed() {
  Files.Clear();
  FileData.reset();
  return Fail(seOpenFailed);
}

bool TStorageGRF::LoadTable() {
  if (fTableLoaded || fFileCount == 0) {
    fTableLoaded = true;
    return true;
  }
  bool loaded = false;
  if (IsVersion1(Version)) {
    loaded = LoadTableV1();
  } else if (Version == kVersion2) {
    loaded = LoadTableV2();
  } else if (Version == kVersion3) {
    loaded = LoadTableV3();
  } else {
    return Fail(seInvalidVersion);
  }
  if (!loaded) {
    Files.Clear();
    return false;
  }
  fTableLoaded = true;
  return true;
}

void TStorageGRF::Close() {
  FileData.reset();
  Files.Clear();
  fFileCount = 0;
  fTableLoaded = false;
  fModified = false;
  fTableAtEnd = false;
  fDiskTableStart = 0;
  fDiskTableEnd = 0;
  fRoomReady = false;
  fWritten.clear();
  TableOffset = 0;
  RealTableOffset = 0;
  Seeds = 0;
  Version = 0;
  CompressedTableSize = 0;
  RealTableSize = 0;
  AllowCrypt = false;
}

bool TStorageGRF::CheckHeader(Stream& Data, int64_t Size) {
  if (Size < 16) return false;
  if (!Data.SetPosition(0)) return false;
  char header[kGRFHeaderSize];
  const size_t got = Data.Read(header, Size >= kGRFHeaderSize ? kGRFHeaderSize : kLeadLength);
  if (got >= kSignatureLength && std::memcmp(header, kSignature, kSignatureLength) == 0) {
    return true;
  }
  // GRF Editor's lead names only 0x300 archives.
  return got == kGRFHeaderSize && std::memcmp(header, kEventHorizon, kLeadLength) == 0 &&
         LoadLE32(header + 42) == kVersion3;
}

// --- extracting -----------------------------------------------------------

PLeaf TStorageGRF::FindLive(std::string_view Name) const {
  const PLeaf leaf = Files.GetObject(Name);
  return leaf != nullptr && !Entry(leaf)->Deleted ? leaf : nullptr;
}

bool TStorageGRF::CheckExtract(PLeaf Leaf) {
  if (fModified) return Fail(seFileChanged);
  if (Leaf == nullptr) return Fail(seInternalError);
  if (!(Entry(Leaf)->Flags & kGRFFlagFile)) return Fail(seInvalidOperation);
  return true;
}

bool TStorageGRF::ExtractToStreamRaw(PLeaf Leaf, Stream& Data) {
  if (!CheckExtract(Leaf)) return false;
  const TGRFEntry& entry = *Entry(Leaf);
  if (FileData == nullptr) return Fail(seDataCorrupt);
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  const bool enciphered = (entry.Flags & (kGRFFlagMixedCipher | kGRFFlagHeaderCipher)) != 0;
  const uint64_t span = enciphered ? entry.AlignedSize : entry.CompressedSize;
  if (enciphered && entry.CompressedSize > entry.AlignedSize) return Fail(seDataCorrupt);
  if (entry.Offset > file_size || span > file_size - entry.Offset) return Fail(seDataCorrupt);
  if (!file.SeekTo(static_cast<int64_t>(entry.Offset))) return Fail(seDataCorrupt);
  if (enciphered) {
    std::vector<uint8_t> buffer(entry.AlignedSize);
    if (!file.ReadBuffer(buffer.data(), buffer.size())) return Fail(seDataCorrupt);
    grf_cipher::DecipherEntry(buffer.data(), buffer.size(), entry.Flags);
    if (!Data.SetPosition(0) || !Data.WriteAll(buffer.data(), entry.CompressedSize) ||
        !Data.SetSize(entry.CompressedSize)) {
      return Fail(seDataCorrupt);
    }
  } else if (auto* memory = dynamic_cast<MemoryStream*>(&Data)) {
    // Straight into the memory stream's buffer, without a bounce copy.
    const int64_t at = memory->Position();
    std::string& bytes = memory->data();
    if (bytes.size() < static_cast<uint64_t>(at) + entry.CompressedSize) {
      bytes.resize(static_cast<size_t>(at) + entry.CompressedSize);
    }
    if (!file.ReadBuffer(bytes.data() + at, entry.CompressedSize)) return Fail(seDataCorrupt);
  } else if (!Data.CopyFrom(file, entry.CompressedSize)) {
    return Fail(seDataCorrupt);
  }
  Data.SetPosition(0);
  return true;
}

bool TStorageGRF::ExtractPlain(PLeaf Leaf, std::string& Plain) {
  MemoryStream raw;
  if (!ExtractToStreamRaw(Leaf, raw)) return false;
  const TGRFEntry& entry = *Entry(Leaf);
  if (!Inflate(raw.data(), entry.RealSize, Plain)) return Fail(seDataCorrupt);
  return true;
}

bool TStorageGRF::ExtractToStream(PLeaf Leaf, Stream& Data) {
  std::string plain;
  if (!ExtractPlain(Leaf, plain)) return false;
  if (!Data.WriteAll(plain)) return Fail(seOpenFailed, "write error");
  return true;
}

bool TStorageGRF::ExtractToStream(std::string_view Name, Stream& Data) {
  if (fModified) return Fail(seFileChanged);
  const PLeaf leaf = FindLive(Name);
  if (leaf == nullptr) return Fail(seFileNotFound);
  return ExtractToStream(leaf, Data);
}

bool TStorageGRF::ExtractToString(PLeaf Leaf, std::string& Output) {
  if (!CheckExtract(Leaf)) return false;
  std::string plain;
  if (!ExtractPlain(Leaf, plain)) return false;
  Output = std::move(plain);
  return true;
}

bool TStorageGRF::ExtractToString(std::string_view Name, std::string& Output) {
  if (fModified) return Fail(seFileChanged);
  const PLeaf leaf = FindLive(Name);
  if (leaf == nullptr) return Fail(seFileNotFound);
  return ExtractToString(leaf, Output);
}

bool TStorageGRF::ExtractToFile(PLeaf Leaf, const std::string& Location) {
  if (!CheckExtract(Leaf)) return false;
  std::string plain;
  if (!ExtractPlain(Leaf, plain)) return false;
  // The folder of Location, and the last part of the entry's name.
  const size_t folder_end = Location.find_last_of("\\/");
  const std::string folder =
      folder_end == std::string::npos ? std::string() : Location.substr(0, folder_end + 1);
  const std::string_view name = Leaf->Name();
  const size_t slash = name.rfind('\\');
  const std::string path =
      folder + std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
  auto file = FileStream::Create(path);
  if (!file) return Fail(seOpenFailed, file.message());
  if (!(*file)->WriteAll(plain)) return Fail(seOpenFailed, "cannot write " + path);
  return true;
}

bool TStorageGRF::ExtractToFile(std::string_view Name, const std::string& Location) {
  const PLeaf leaf = FindLive(Name);
  if (leaf == nullptr) return Fail(seFileNotFound);
  return ExtractToFile(leaf, Location);
}

void TStorageGRF::ExtractAll(const TExtractCallBack& CallBack) {
  MemoryStream data;
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& entry = *Entry(leaf);
    if (!(entry.Flags & kGRFFlagFile) || entry.Deleted) continue;
    // The stream is overwritten from its start and then cut to the entry's
    // size, rather than emptied first: its buffer is reused without being
    // cleared again for every entry.
    data.SetPosition(0);
    if (!ExtractToStreamRaw(leaf, data)) continue;
    data.SetSize(entry.CompressedSize);
    fWalking = leaf;
    const bool go_on = CallBack(leaf->Name(), entry.RealSize, ftAdd, true, data);
    fWalking = nullptr;
    if (!go_on) break;
  }
}

// --- writing --------------------------------------------------------------

bool TStorageGRF::CreateArchive(const std::string& FileName, uint32_t NewVersion) {
  auto created = TStorageFileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                          FileCreate::kCreateAlways);
  if (!created) return Fail(seOpenFailed, created.message());
  std::unique_ptr<TStorageFileStream> file = std::move(created).value();

  fLead = LeadAndKey(NewVersion, false);
  std::string header = fLead;
  TableOffset = 0;
  fFileCount = 0;
  Seeds = 0;
  Version = NewVersion;
  header += grf::TableFields(Version, TableOffset, fFileCount);
  AppendLE32(header, Version);
  const std::string table = Deflate(std::string(), kDeflateBest);
  RealTableOffset = kGRFHeaderSize;
  CompressedTableSize = static_cast<uint32_t>(table.size());
  RealTableSize = 0;
  if (Version == kVersion3) AppendLE32(header, 0);
  AppendLE32(header, CompressedTableSize);
  AppendLE32(header, RealTableSize);
  header += table;
  if (!file->WriteBuffer(header.data(), header.size())) return WriteFailed(*file);
  FileData = std::move(file);
  AllowCrypt = false;
  fTableAtEnd = true;
  return true;
}

bool TStorageGRF::CreateNew(const std::string& FileName, uint32_t NewVersion) {
  Close();
  fFileName = FileName;
  if (NewVersion != kVersion2 && NewVersion != kVersion3) return Fail(seInvalidVersion);
  if (!CreateArchive(FileName, NewVersion)) return false;
  fTableLoaded = true;
  return true;
}

bool TStorageGRF::WriteFailed(const TStorageFileStream& File) {
  return Fail(seOpenFailed, File.ErrorText());
}

std::vector<TFreeRoom::TExtent> TStorageGRF::DiskExtents(uint64_t FileSize) const {
  std::vector<TFreeRoom::TExtent> used;
  used.reserve(size_t{fFileCount} + 1);
  if (fDiskTableEnd > fDiskTableStart) {
    used.emplace_back(fDiskTableStart, fDiskTableEnd);
  } else if (RealTableOffset >= kGRFHeaderSize && RealTableOffset < FileSize) {
    // The header lists no entries and its table was never read: whatever
    // lies from it on stays as it is for readers that read it anyway.
    used.emplace_back(RealTableOffset, FileSize);
  }
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *Entry(walk.Current());
    const uint64_t end = entry.Offset + std::max(entry.CompressedSize, entry.AlignedSize);
    used.emplace_back(entry.Offset, std::min(end, std::max<uint64_t>(FileSize, entry.Offset)));
  }
  return used;
}

void TStorageGRF::PrepareRoom() {
  // Taken before this session changes any entry: every entry, a deleted one
  // too, still names data the table on disk refers to.
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(FileData->Size(), 0));
  fRoom.Reset(DiskExtents(file_size), kGRFHeaderSize, file_size);
  fRoomReady = true;
}

bool TStorageGRF::AddRaw(std::string_view Name, Stream& Data, uint32_t Size) {
  if (FileData == nullptr || !fTableLoaded) return Fail(seInvalidOperation);
  if (Version < 0x200) return Fail(seInvalidOperation);
  // A name the table cannot hold would make the saved archive unreadable.
  if (Name.size() > kGRFMaxNameLength || Name.find('\0') != std::string_view::npos) {
    return Fail(seInvalidOperation);
  }
  const int64_t data_size = Data.Size();
  if (data_size < 0 || data_size > std::numeric_limits<uint32_t>::max()) {
    return Fail(seInvalidOperation);
  }
  const auto size = static_cast<uint32_t>(data_size);
  const uint64_t aligned = AlignUp8(size);
  if (!Data.SetPosition(0)) return Fail(seInvalidOperation);

  PLeaf leaf = Files.GetObject(Name);
  TGRFEntry* entry = leaf != nullptr ? Entry(leaf) : nullptr;
  // Never over bytes the table on disk refers to, the replaced entry's own
  // included: a merge cut short must leave the committed archive whole.
  // Its room is free once the new table is committed.
  if (!fRoomReady) PrepareRoom();
  auto* memory = dynamic_cast<MemoryStream*>(&Data);
  const std::optional<TWrittenKey> key =
      memory != nullptr && size > 0
          ? std::optional<TWrittenKey>(
                {Crc32(std::string_view(memory->data()).substr(0, size)), size})
          : std::nullopt;
  if (const uint64_t shared = key ? FindWritten(*key, memory->data()) : 0; shared != 0) {
    return Store(leaf, entry, Name, shared, size, Size);
  }
  const uint64_t position = fRoom.Take(aligned);
  // Offsets before 0x300 are stored as 32 bits after the header.
  if (position - kGRFHeaderSize + aligned > grf::MaxStoredOffset(Version)) {
    return Fail(seInvalidOperation, TooLargeText());
  }

  // The data first: a failed write leaves the table as it was.
  TStorageFileStream& file = *FileData;
  if (!file.SeekTo(static_cast<int64_t>(position))) return WriteFailed(file);
  if (memory != nullptr) {
    if (!file.WriteBuffer(memory->data().data(), size)) return WriteFailed(file);
  } else {
    std::vector<char> chunk(std::min<size_t>(size, kCopyChunk));
    for (uint32_t left = size; left > 0;) {
      const size_t n = std::min<size_t>(left, chunk.size());
      if (!Data.ReadExact(chunk.data(), n)) return Fail(seOpenFailed, "read error");
      if (!file.WriteBuffer(chunk.data(), n)) return WriteFailed(file);
      left -= static_cast<uint32_t>(n);
    }
  }
  if (aligned > size && !file.WriteBuffer(fAlignPadding.data(), aligned - size)) {
    return WriteFailed(file);
  }
  // The disk works on a merge's data while the next entries are read, so
  // the flush before the commit has little left to wait for.
  fUnflushedBytes += aligned;
  if (fUnflushedBytes >= kStartFlushBytes) {
    file.StartFlush();
    fUnflushedBytes = 0;
  }

  if (key) fWritten.emplace(*key, position);
  return Store(leaf, entry, Name, position, size, Size);
}

bool TStorageGRF::Store(PLeaf Leaf, TGRFEntry* Record, std::string_view Name, uint64_t Position,
                        uint32_t StoredSize, uint32_t RealSize) {
  if (Record == nullptr) {
    ++fFileCount;
    Leaf = Files.Add(Name);
    Record = Entry(Leaf);
  }
  Record->Offset = Position;
  Record->CompressedSize = StoredSize;
  Record->AlignedSize = static_cast<uint32_t>(AlignUp8(StoredSize));
  Record->RealSize = RealSize;
  Record->Flags = kGRFFlagFile;
  if (Record->Deleted) {
    ++fFileCount;
    Record->Deleted = false;
  }
  fModified = true;
  return true;
}

uint64_t TStorageGRF::FindWritten(const TWrittenKey& Key, const std::string& Data) {
  const auto [first, last] = fWritten.equal_range(Key);
  std::string stored;
  for (auto it = first; it != last; ++it) {
    // Read back rather than trusted to the CRC: a collision must not give
    // an entry another's data.
    stored.resize(Key.Size);
    if (!FileData->SeekTo(static_cast<int64_t>(it->second)) ||
        !FileData->ReadBuffer(stored.data(), stored.size())) {
      return 0;
    }
    if (std::memcmp(stored.data(), Data.data(), Key.Size) == 0) return it->second;
  }
  return 0;
}

bool TStorageGRF::AddRawFlagged(std::string_view Name, Stream& Data, uint32_t Size, uint8_t Flags) {
  if (!AddRaw(Name, Data, Size)) return false;
  // The cipher bits of the source do not pass: what it handed over is
  // deciphered.
  Entry(Files.GetObject(Name))->Flags =
      static_cast<uint8_t>(kGRFFlagFile | (Flags & ~(kGRFFlagMixedCipher | kGRFFlagHeaderCipher)));
  return true;
}

bool TStorageGRF::Fits(std::span<const uint32_t> StoredSizes, uint64_t NewRecordBytes) {
  if (FileData == nullptr || Version == kVersion3) return true;
  if (!fRoomReady) PrepareRoom();
  TFreeRoom room = fRoom;  // a copy: nothing is taken
  uint64_t end = room.End();
  for (const uint32_t size : StoredSizes) {
    const uint64_t aligned = AlignUp8(size);
    end = std::max(end, room.Take(aligned) + aligned);
  }
  // The table may grow by the new records; zlib's worst case is a little
  // more than what it is given.
  const uint64_t records = uint64_t{RealTableSize} + NewRecordBytes;
  const uint64_t table = grf::TableBlockHeader(Version) + records + records / 1000 + 64;
  end = std::max(end, room.Take(table) + table);
  return end - kGRFHeaderSize <= grf::MaxStoredOffset(Version);
}

std::string TStorageGRF::TooLargeText() const {
  char version[16];
  std::snprintf(version, sizeof version, "0x%X", Version);
  return fFileName + " would grow past 4 GiB, the most a version " + version +
         " archive can address (vaskpack grf convert rewrites it as version 0x300, which "
         "clients from 2025 on read)";
}

bool TStorageGRF::Add(std::string_view Name, Stream& Data) {
  if (!Data.SetPosition(0)) return Fail(seInvalidOperation);
  std::string plain;
  if (!Data.ReadRest(plain)) return Fail(seOpenFailed, "read error");
  if (plain.size() > std::numeric_limits<uint32_t>::max()) return Fail(seInvalidOperation);
  MemoryStream compressed(Deflate(plain));
  return AddRaw(Name, compressed, static_cast<uint32_t>(plain.size()));
}

bool TStorageGRF::Delete(PLeaf Leaf) {
  if (Leaf == nullptr) return Fail(seInternalError);
  TGRFEntry& entry = *Entry(Leaf);
  if (!entry.Deleted) {
    entry.Deleted = true;
    if (fFileCount > 0) --fFileCount;
  }
  fModified = true;
  return true;
}

bool TStorageGRF::Delete(std::string_view Name) {
  const PLeaf leaf = FindLive(Name);
  if (leaf == nullptr) return Fail(seFileNotFound);
  return Delete(leaf);
}

bool TStorageGRF::Rename(std::string_view OldName, std::string_view NewName) {
  const PLeaf leaf = FindLive(OldName);
  if (leaf == nullptr) return Fail(seFileNotFound);
  if (NewName.find('\0') != std::string_view::npos ||
      (!IsVersion1(Version) && NewName.size() > kGRFMaxNameLength)) {
    return Fail(seInvalidOperation);
  }
  // Version 1 readers pick an entry's cipher by its name's extension: a
  // rename into the other class would leave its data undecipherable.
  if (IsVersion1(Version) && Version1CipherBit(OldName) != Version1CipherBit(NewName)) {
    return Fail(seInvalidOperation);
  }
  Files.Rename(leaf, NewName);
  fModified = true;
  return true;
}

uint64_t TStorageGRF::LiveDataEnd() const {
  // Entries that lie beyond the end of the file cannot be read anyway and
  // hold nothing to protect.
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(FileData->Size(), 0));
  uint64_t end = kGRFHeaderSize;
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *Entry(walk.Current());
    if (entry.Deleted) continue;
    const uint64_t entry_end = entry.Offset + std::max(entry.CompressedSize, entry.AlignedSize);
    if (entry_end <= file_size) end = std::max(end, entry_end);
  }
  return end;
}

void TStorageGRF::DropDeletedEntries() {
  std::vector<PLeaf> dropped;
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    if (Entry(walk.Current())->Deleted) dropped.push_back(walk.Current());
  }
  for (const PLeaf leaf : dropped) Files.Delete(leaf);
}

bool TStorageGRF::SaveTable(const std::string& Table) {
  TStorageFileStream& file = *FileData;
  // The new table goes into room nobody refers to, like the new data.
  if (!fRoomReady) PrepareRoom();
  const uint64_t position = fRoom.Take(Table.size());
  if (position - kGRFHeaderSize > grf::MaxStoredOffset(Version)) {
    return Fail(seInvalidOperation, TooLargeText());
  }

  // The data and the table reach the disk before the header names them.
  if (!file.SeekTo(static_cast<int64_t>(position)) ||
      !file.WriteBuffer(Table.data(), Table.size()) || !file.Flush()) {
    return WriteFailed(file);
  }
  // Only now does the header name the new table, in one write.
  const std::string header = grf::TableFields(Version, position - kGRFHeaderSize, fFileCount);
  if (!file.SeekTo(kHeaderTableField) || !file.WriteBuffer(header.data(), header.size()) ||
      !file.Flush()) {
    return WriteFailed(file);
  }
  const uint64_t end = position + Table.size();
  RealTableOffset = position;
  TableOffset = position - kGRFHeaderSize;
  Seeds = 0;
  fDiskTableStart = fFileCount == 0 ? 0 : position;
  fDiskTableEnd = fFileCount == 0 ? 0 : end;
  fModified = false;
  DropDeletedEntries();
  // What the committed table no longer refers to is free for the next
  // merge; room after its last byte is given back to the file system.
  fRoomReady = false;
  fWritten.clear();
  const uint64_t used_end = std::max(end, LiveDataEnd());
  if (used_end < static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0)) &&
      !file.Truncate(static_cast<int64_t>(used_end))) {
    return WriteFailed(file);
  }
  if (!file.SeekTo(0)) return WriteFailed(file);
  fTableAtEnd = end >= used_end;
  return true;
}

bool TStorageGRF::Save() {
  if (!fModified) return true;
  if (FileData == nullptr) return Fail(seInvalidOperation);
  if (IsVersion1(Version)) return SaveTable(BuildTableV1(StoredOffset));
  if (Version != kVersion2 && Version != kVersion3) return Fail(seInvalidVersion);
  const std::string table =
      Version == kVersion3 ? BuildTableV3(StoredOffset) : BuildTableV2(StoredOffset);
  const std::string block = grf::TableBlock(Version, table);
  if (!SaveTable(block)) return false;
  CompressedTableSize = static_cast<uint32_t>(block.size() - grf::TableBlockHeader(Version));
  RealTableSize = static_cast<uint32_t>(table.size());
  return true;
}

// --- repacking ------------------------------------------------------------

bool TStorageGRF::UnreferencedBytes(uint64_t& Bytes) {
  if (FileData == nullptr || !fTableLoaded) return Fail(seInvalidOperation);
  if (fModified) return Fail(seFileChanged);
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(FileData->Size(), 0));
  TFreeRoom room;
  room.Reset(DiskExtents(file_size), kGRFHeaderSize, file_size);
  Bytes = room.GapBytes();
  return true;
}

bool TStorageGRF::WriteCompactCopy(TStorageFileStream& Out, uint32_t NewVersion,
                                   const TCopyProgress& Progress) {
  if (FileData == nullptr || !fTableLoaded) return Fail(seInvalidOperation);
  if (fModified) return Fail(seFileChanged);
  if (NewVersion == 0) NewVersion = Version;
  if (!grf::IsKnownVersion(Version)) return Fail(seInvalidVersion);
  // A version 1 archive's data is enciphered as version 1 alone reads it.
  const bool converts = NewVersion != Version;
  if (converts && (IsVersion1(Version) || (NewVersion != kVersion2 && NewVersion != kVersion3))) {
    return Fail(seInvalidVersion);
  }
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));

  // Data in the order it lies in the file, so that what was read together
  // stays together; ties (empty entries) by name, for the same copy every
  // time.
  std::vector<PLeaf> stored;
  stored.reserve(fFileCount);
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *Entry(walk.Current());
    if (!entry.Deleted && (entry.Flags & kGRFFlagFile)) stored.push_back(walk.Current());
  }
  std::sort(stored.begin(), stored.end(), [](PLeaf a, PLeaf b) {
    const uint64_t at = Entry(a)->Offset;
    const uint64_t bt = Entry(b)->Offset;
    return at != bt ? at < bt : std::string_view(a->Name()) < std::string_view(b->Name());
  });

  if (!Out.SeekTo(0) || !Out.Truncate(0)) return WriteFailed(Out);

  // Where every entry's data goes, worked out before a byte is copied, so
  // that the copy's whole size is known from the start. A folder record
  // holds no data: it points at the end of the header.
  struct TCopied {
    uint64_t From;     // in this file
    uint64_t Present;  // bytes of it the file holds
    uint64_t Room;     // what it takes in the copy
  };
  std::vector<TCopied> copies;
  copies.reserve(stored.size());
  std::unordered_map<const TGRFEntry*, uint64_t> moved;
  moved.reserve(stored.size());
  // Entries that name the same bytes keep sharing one copy of them.
  std::map<std::tuple<uint64_t, uint32_t, uint32_t>, uint64_t> placed;
  uint64_t position = kGRFHeaderSize;
  for (const PLeaf leaf : stored) {
    const TGRFEntry& entry = *Entry(leaf);
    const auto [copy, fresh] =
        placed.try_emplace({entry.Offset, entry.CompressedSize, entry.AlignedSize}, position);
    if (!fresh) {
      moved.emplace(&entry, copy->second);
      continue;
    }
    const uint64_t room = std::max(entry.CompressedSize, entry.AlignedSize);
    // Enciphered blocks take their padding along: it is part of the block.
    const bool enciphered = (entry.Flags & (kGRFFlagMixedCipher | kGRFFlagHeaderCipher)) != 0;
    const uint64_t needed = enciphered ? room : uint64_t{entry.CompressedSize};
    if (entry.Offset > file_size || needed > file_size - entry.Offset) {
      return Fail(seDataCorrupt);
    }
    if (position - kGRFHeaderSize + room > grf::MaxStoredOffset(NewVersion)) {
      return Fail(seInvalidOperation, TooLargeText());
    }
    // Padding cut off by the end of the file comes back as zeros.
    copies.push_back({entry.Offset, std::min(room, file_size - entry.Offset), room});
    moved.emplace(&entry, position);
    position += room;
  }

  const TOffsetOf offset_of = [&moved](const TGRFEntry& entry) {
    const auto found = moved.find(&entry);
    return found != moved.end() ? found->second : uint64_t{kGRFHeaderSize};
  };
  std::string table;
  if (IsVersion1(NewVersion)) {
    table = BuildTableV1(offset_of);
  } else {
    table = grf::TableBlock(
        NewVersion, NewVersion == kVersion3 ? BuildTableV3(offset_of) : BuildTableV2(offset_of));
  }
  if (position - kGRFHeaderSize > grf::MaxStoredOffset(NewVersion)) {
    return Fail(seInvalidOperation, TooLargeText());
  }

  const uint64_t total = position + table.size();
  uint64_t written = 0;
  const auto advanced = [&](uint64_t bytes) {
    written += bytes;
    if (!Progress || Progress(written, total)) return true;
    return Fail(seInvalidOperation, fFileName + ": the copy was abandoned");
  };
  std::string header = converts ? LeadAndKey(NewVersion, AllowCrypt) : fLead;
  header.append(16, '\0');  // table offset, count, version: below
  if (!Out.WriteBuffer(header.data(), header.size())) return WriteFailed(Out);
  if (!advanced(header.size())) return false;
  std::vector<char> chunk(kCopyChunk);
  for (const TCopied& copy : copies) {
    if (!file.SeekTo(static_cast<int64_t>(copy.From))) return WriteFailed(file);
    for (uint64_t left = copy.Present; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      if (!file.ReadBuffer(chunk.data(), n)) return WriteFailed(file);
      if (!Out.WriteBuffer(chunk.data(), n)) return WriteFailed(Out);
      left -= n;
      if (!advanced(n)) return false;
    }
    if (copy.Present < copy.Room) {
      const std::string zeros(static_cast<size_t>(copy.Room - copy.Present), '\0');
      if (!Out.WriteBuffer(zeros.data(), zeros.size())) return WriteFailed(Out);
      if (!advanced(zeros.size())) return false;
    }
  }
  if (!Out.WriteBuffer(table.data(), table.size())) return WriteFailed(Out);
  std::string fields = grf::TableFields(NewVersion, position - kGRFHeaderSize, fFileCount);
  AppendLE32(fields, NewVersion);
  if (!Out.SeekTo(kHeaderTableField) || !Out.WriteBuffer(fields.data(), fields.size())) {
    return WriteFailed(Out);
  }
  return advanced(table.size());
}

std::string_view GrfErrorReason(TStorageError Error) {
  switch (Error) {
    case seSuccess: return "no error";
    case seFileNotFound: return "not found";
    case seFileInUse: return "in use by another program";
    case seInvalidFile: return "not a GRF archive";
    case seInvalidWatermark: return "damaged header";
    case seInvalidVersion: return "unsupported GRF version";
    case seDataCorrupt: return "damaged data";
    case seFileChanged: return "the archive has unsaved changes";
    case seInvalidOperation: return "not possible in this archive";
    case seInternalError: return "internal error";
    case seOpenFailed: return "cannot be read";
  }
  return "unknown error";
}

std::string GrfProblem(const std::string& What, const TStorage& Archive) {
  if (!Archive.ErrorText().empty()) return Archive.ErrorText();
  return What + ": " + std::string(GrfErrorReason(Archive.LastError()));
}

}  // namespace vask
