#include "storage/storage_grf.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/byte_order.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "storage/grf_cipher.h"
#include "storage/leaf_hasher.h"
#include "storage/table_window.h"

namespace vask {

namespace {

constexpr char kSignature[] = "Master of Magic";
constexpr size_t kSignatureLength = 15;
constexpr uint32_t kCountBias = 7;  // raw count = entries + seeds + 7
constexpr uint32_t kHeaderTableField = 30;
// Version 0x200 record: name, zero byte, three sizes, flags, offset.
constexpr size_t kV2Fields = 17;
constexpr size_t kV2MinRecord = 1 + kV2Fields;
// Version 1 record: length, name field, 4 skipped bytes and the fields.
constexpr size_t kV1Fields = 4 + 4 + 4 + 4 + 1 + 4;
constexpr size_t kV1MinRecord = 4 + kV1Fields;
constexpr uint32_t kV1CompressedBias = 715;
constexpr uint32_t kV1AlignedBias = 37579;
constexpr size_t kCopyChunk = 1024 * 1024;
// How much a merge writes before the disk is asked to start on it.
constexpr uint64_t kStartFlushBytes = 16 * 1024 * 1024;

bool IsVersion1(uint32_t version) { return version >= 0x100 && version <= 0x103; }

uint64_t AlignUp8(uint64_t size) { return (size + 7) & ~uint64_t{7}; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Version 1 tables do not store which cipher an entry's data uses: map,
// terrain and animation files have only their first blocks enciphered.
uint8_t Version1CipherBit(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const char* header_only : {".GND", ".GAT", ".ACT", ".STR"}) {
      if (EqualsIgnoringAsciiCase(extension, header_only)) return kGRFFlagHeaderCipher;
    }
  }
  return kGRFFlagMixedCipher;
}

// Inflates one zlib stream that must come to exactly `real_size` bytes. The
// output grows as bytes arrive rather than to what the archive claims.
bool Inflate(const std::string& input, uint32_t real_size, std::string& out) {
  out.clear();
  if (input.empty()) return real_size == 0;
  const InflateResult inflated = InflateToString(input, InflateFormat::kZlib, real_size, out);
  if (inflated.status == InflateStatus::kNoMemory) throw std::bad_alloc();
  return inflated.ok() && out.size() == real_size;
}

std::string Deflate(const std::string& input, int level) {
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()),
                level) != Z_OK) {
    throw std::bad_alloc();  // only fails for want of memory
  }
  out.resize(length);
  return out;
}

uint32_t Crc32Of(const std::string& bytes, uint32_t size) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size)));
}

// Where an entry's data lies in the archive it belongs to.
uint64_t StoredOffset(const TGRFEntry& entry) { return entry.Offset; }

// A version 0x200 table block: the two sizes, then the compressed table.
std::string TableBlockV2(const std::string& table) {
  const std::string compressed = Deflate(table, Z_DEFAULT_COMPRESSION);
  std::string block;
  block.reserve(8 + compressed.size());
  AppendLE32(block, static_cast<uint32_t>(compressed.size()));
  AppendLE32(block, static_cast<uint32_t>(table.size()));
  block += compressed;
  return block;
}

// Sequential reads of a version 1 table, which carries no size of its own:
// every read is checked against the bytes left in the file.
class TableReader {
 public:
  TableReader(TStorageFileStream& file, uint64_t left) : file_(file), left_(left) {}

  uint64_t left() const { return left_ + (end_ - pos_); }
  // The archive could not be read, rather than the table ending.
  bool read_failed() const { return read_failed_; }
  bool Read(void* out, size_t count) {
    auto* dest = static_cast<uint8_t*>(out);
    while (count > 0) {
      if (pos_ == end_ && !Fill()) return false;
      const size_t n = std::min(count, end_ - pos_);
      std::memcpy(dest, buffer_.data() + pos_, n);
      pos_ += n;
      dest += n;
      count -= n;
    }
    return true;
  }
  bool Skip(size_t count) {
    while (count > 0) {
      if (pos_ == end_ && !Fill()) return false;
      const size_t n = std::min(count, end_ - pos_);
      pos_ += n;
      count -= n;
    }
    return true;
  }
  bool ReadU32(uint32_t& value) {
    uint8_t bytes[4];
    if (!Read(bytes, 4)) return false;
    value = LoadLE32(bytes);
    return true;
  }

 private:
  bool Fill() {
    if (left_ == 0 || read_failed_) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, buffer_.size()));
    if (!file_.ReadBuffer(buffer_.data(), n)) {
      read_failed_ = true;
      return false;
    }
    left_ -= n;
    pos_ = 0;
    end_ = n;
    return true;
  }

  TStorageFileStream& file_;
  uint64_t left_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64 * 1024);
  size_t pos_ = 0;
  size_t end_ = 0;
  bool read_failed_ = false;
};

}  // namespace

TStorageGRF::TStorageGRF(TMemoryManager* AMemory)
    : TStorage(AMemory), Files(THashList::kGRFListSize, fMemory), fEntries(*fMemory) {
  InitStorage();
}

TStorageGRF::~TStorageGRF() { DoneStorage(); }

void TStorageGRF::InitStorage() {
  fTargetType = dtGRF;
  Files.OnDelete = [this](PLeaf leaf) {
    if (leaf->Data != nullptr) fEntries.Release(Entry(leaf));
  };
  fAlignPadding.fill(0);
}

void TStorageGRF::DoneStorage() {
  Close();
  Files.OnDelete = nullptr;
}

TGRFEntry* TStorageGRF::NewEntry() { return fEntries.New(); }

// --- opening --------------------------------------------------------------

bool TStorageGRF::Open(const std::string& FileName) {
  Close();
  fFileName = FileName;
  if (!FileExists(FileName)) {
    if (!CreateArchive(FileName)) return false;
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
  char signature[kSignatureLength];
  if (file.Read(signature, kSignatureLength) != kSignatureLength ||
      std::memcmp(signature, kSignature, kSignatureLength) != 0) {
    return Fail(seInvalidFile);
  }
  uint8_t byte = 0;
  if (!file.ReadBuffer(&byte, 1)) return LoadFailed();
  if (byte != 0) return Fail(seInvalidWatermark);
  uint8_t selector = 0;
  if (!file.ReadBuffer(&selector, 1)) return LoadFailed();
  if (selector > 1) return Fail(seInvalidWatermark);
  for (uint8_t i = 0; i < 13; ++i) {
    if (!file.ReadBuffer(&byte, 1)) return LoadFailed();
    if (byte != (selector == 1 ? i + 2 : 0)) return Fail(seInvalidWatermark);
  }
  AllowCrypt = selector == 1;
  uint32_t raw_count = 0;
  if (!file.ReadUInt32(TableOffset)) return LoadFailed();
  RealTableOffset = uint64_t{TableOffset} + kGRFHeaderSize;
  if (!file.ReadUInt32(Seeds) || !file.ReadUInt32(raw_count)) return LoadFailed();
  fFileCount = raw_count - Seeds - kCountBias;  // wraps for a damaged header; checked below
  if (!file.ReadUInt32(Version)) return LoadFailed();
  fTableLoaded = false;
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
  } else if (Version == 0x200) {
    loaded = LoadTableV2();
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

bool TStorageGRF::LoadTableV2() {
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  if (RealTableOffset + 8 > file_size) return Fail(seDataCorrupt);
  if (!file.SeekTo(static_cast<int64_t>(RealTableOffset)) ||
      !file.ReadUInt32(CompressedTableSize) || !file.ReadUInt32(RealTableSize)) {
    return LoadFailed();
  }
  if (CompressedTableSize > file_size - (RealTableOffset + 8)) return Fail(seDataCorrupt);
  fTableAtEnd = RealTableOffset + CompressedTableSize >= file_size;
  // Every record takes at least its zero byte and its fields.
  if (fFileCount > RealTableSize / kV2MinRecord) return Fail(seDataCorrupt);

  // Records are parsed from a window as the table inflates, so the whole
  // inflated table is never held and its claimed size never allocated.
  TableWindow table(file, CompressedTableSize, RealTableSize);
  // As many records as a table of this compressed size plausibly holds (a
  // record takes more than two compressed bytes).
  TLeafHasher leaves(Files.ListSize(), std::min<size_t>(fFileCount, CompressedTableSize / 2 + 16));
  bool records_bad = false;
  for (uint32_t parsed = 0; parsed < fFileCount; ++parsed) {
    // A name longer than a record allows, or one cut off by the end, has no
    // zero byte in reach.
    table.Need(kGRFMaxNameLength + 1);
    const size_t scan = std::min(table.available(), kGRFMaxNameLength + 1);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(table.data(), 0, scan));
    if (zero == nullptr) {
      records_bad = true;
      break;
    }
    const size_t name_length = static_cast<size_t>(zero - table.data());
    if (!table.Need(name_length + kV2MinRecord)) {
      records_bad = true;
      break;
    }
    const uint8_t* record = table.data();
    const uint8_t* fields = record + name_length + 1;
    const PLeaf leaf =
        Files.NewLeaf(std::string_view(reinterpret_cast<const char*>(record), name_length));
    TGRFEntry* entry = NewEntry();
    leaf->Data = entry;
    entry->CompressedSize = LoadLE32(fields);
    entry->AlignedSize = LoadLE32(fields + 4);
    entry->RealSize = LoadLE32(fields + 8);
    entry->Flags = fields[12];
    entry->Offset = uint64_t{LoadLE32(fields + 13)} + kGRFHeaderSize;
    leaves.Add(leaf);
    table.Consume(name_length + kV2MinRecord);
  }
  // The rest of the table only counts towards its size.
  const InflateResult inflated = table.Finish();
  if (inflated.status != InflateStatus::kOk && inflated.status != InflateStatus::kTooLarge) {
    // Damaged data, input that ends too soon, or the archive not read.
    return LoadFailed();
  }
  if (!inflated.ok() || inflated.produced != RealTableSize) return Fail(seDataCorrupt);
  if (records_bad) return Fail(seDataCorrupt);
  Files.LinkHashed(leaves.Finish());
  fDiskTableStart = RealTableOffset;
  fDiskTableEnd = RealTableOffset + 8 + CompressedTableSize;
  return true;
}

bool TStorageGRF::LoadTableV1() {
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  if (RealTableOffset > file_size) return Fail(seDataCorrupt);
  const uint64_t table_room = file_size - RealTableOffset;
  if (fFileCount > table_room / kV1MinRecord) return Fail(seDataCorrupt);
  if (!file.SeekTo(static_cast<int64_t>(RealTableOffset))) return LoadFailed();
  fTableAtEnd = true;

  TableReader reader(file, table_room);
  // A table that ends inside a record is damaged; one that cannot be read,
  // unreadable.
  const auto cut_short = [this, &reader] {
    return reader.read_failed() ? LoadFailed() : Fail(seDataCorrupt);
  };
  std::string field;
  for (uint32_t i = 0; i < fFileCount; ++i) {
    uint32_t length = 0;
    if (!reader.ReadU32(length)) return cut_short();
    size_t field_length = length;
    if (Version != 0x100) {
      // Two bytes nobody reads, then the coded name.
      if (length < 6) return Fail(seDataCorrupt);
      if (!reader.Skip(2)) return cut_short();
      field_length = length - 6;
    }
    if (field_length > reader.left()) return Fail(seDataCorrupt);
    field.assign(field_length + 1, '\0');  // always terminated
    if (!reader.Read(field.data(), field_length)) return cut_short();
    auto* bytes = reinterpret_cast<uint8_t*>(field.data());
    if (Version == 0x100) {
      grf_cipher::SwapNibbles(bytes, field_length);
    } else {
      grf_cipher::DecodeName(bytes, field_length);
    }
    const std::string_view name(field.data(), std::strlen(field.data()));

    uint8_t fields[kV1Fields];
    if (!reader.Read(fields, sizeof fields)) return cut_short();
    const uint32_t real_size = LoadLE32(fields + 12);
    const PLeaf leaf = Files.Add(name);
    TGRFEntry* entry = NewEntry();
    entry->CompressedSize = LoadLE32(fields + 4) - real_size - kV1CompressedBias;
    entry->AlignedSize = LoadLE32(fields + 8) - kV1AlignedBias;
    entry->RealSize = real_size;
    entry->Flags = static_cast<uint8_t>(fields[16] | Version1CipherBit(name));
    entry->Offset = uint64_t{LoadLE32(fields + 17)} + kGRFHeaderSize;
    leaf->Data = entry;
  }
  fDiskTableStart = RealTableOffset;
  fDiskTableEnd = file_size - reader.left();
  return true;
}

void TStorageGRF::Close() {
  FileData.reset();
  // Every record goes with its pool: none needs handing back on its own.
  std::function<void(PLeaf)> on_delete = std::move(Files.OnDelete);
  Files.OnDelete = nullptr;
  Files.Clear();
  Files.OnDelete = std::move(on_delete);
  fEntries.Clear();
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
  char signature[kSignatureLength];
  return Data.Read(signature, kSignatureLength) == kSignatureLength &&
         std::memcmp(signature, kSignature, kSignatureLength) == 0;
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
  const std::string_view name = Leaf->Name;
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
    if (!CallBack(leaf->Name, entry.RealSize, ftAdd, true, data)) break;
  }
}

// --- writing --------------------------------------------------------------

bool TStorageGRF::CreateArchive(const std::string& FileName) {
  auto created = TStorageFileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                          FileCreate::kCreateAlways);
  if (!created) return Fail(seOpenFailed, created.message());
  std::unique_ptr<TStorageFileStream> file = std::move(created).value();

  std::string header(kSignature, kSignatureLength);
  header.append(15, '\0');  // terminator, watermark selector 0, thirteen zeros
  TableOffset = 0;
  fFileCount = 0;
  Seeds = 0;
  Version = 0x200;
  AppendLE32(header, TableOffset);
  AppendLE32(header, Seeds);
  AppendLE32(header, fFileCount + kCountBias);
  AppendLE32(header, Version);
  const std::string table = Deflate(std::string(), Z_BEST_COMPRESSION);
  RealTableOffset = kGRFHeaderSize;
  CompressedTableSize = static_cast<uint32_t>(table.size());
  RealTableSize = 0;
  AppendLE32(header, CompressedTableSize);
  AppendLE32(header, RealTableSize);
  header += table;
  if (!file->WriteBuffer(header.data(), header.size())) return WriteFailed(*file);
  FileData = std::move(file);
  AllowCrypt = false;
  fTableAtEnd = true;
  return true;
}

bool TStorageGRF::WriteFailed(const TStorageFileStream& File) {
  return Fail(seOpenFailed, File.ErrorText());
}

void TStorageGRF::PrepareRoom() {
  // Taken before this session changes any entry: every entry, a deleted one
  // too, still names data the table on disk refers to.
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(FileData->Size(), 0));
  std::vector<TFreeRoom::TExtent> used;
  used.reserve(size_t{fFileCount} + 1);
  if (fDiskTableEnd > fDiskTableStart) {
    used.emplace_back(fDiskTableStart, fDiskTableEnd);
  } else if (RealTableOffset >= kGRFHeaderSize && RealTableOffset < file_size) {
    // The header lists no entries and its table was never read: whatever
    // lies from it on stays as it is for readers that read it anyway.
    used.emplace_back(RealTableOffset, file_size);
  }
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *Entry(walk.Current());
    const uint64_t end = entry.Offset + std::max(entry.CompressedSize, entry.AlignedSize);
    used.emplace_back(entry.Offset, std::min(end, std::max(file_size, entry.Offset)));
  }
  fRoom.Reset(std::move(used), kGRFHeaderSize, file_size);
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
          ? std::optional<TWrittenKey>({Crc32Of(memory->data(), size), size})
          : std::nullopt;
  if (const uint64_t shared = key ? FindWritten(*key, memory->data()) : 0; shared != 0) {
    return Store(leaf, entry, Name, shared, size, Size);
  }
  const uint64_t position = fRoom.Take(aligned);
  // Offsets are stored as 32 bits after the header.
  if (position - kGRFHeaderSize + aligned > std::numeric_limits<uint32_t>::max()) {
    return Fail(seInvalidOperation);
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
    Record = NewEntry();
    Leaf->Data = Record;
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

bool TStorageGRF::Add(std::string_view Name, Stream& Data) {
  if (!Data.SetPosition(0)) return Fail(seInvalidOperation);
  std::string plain;
  if (!Data.ReadRest(plain)) return Fail(seOpenFailed, "read error");
  if (plain.size() > std::numeric_limits<uint32_t>::max()) return Fail(seInvalidOperation);
  MemoryStream compressed(Deflate(plain, Z_DEFAULT_COMPRESSION));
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

std::string TStorageGRF::BuildTableV2(const TOffsetOf& OffsetOf) const {
  std::string table;
  table.reserve(size_t{fFileCount} * 48);
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& entry = *Entry(leaf);
    if (entry.Deleted) continue;
    table.append(leaf->Name);
    table.push_back('\0');
    AppendLE32(table, entry.CompressedSize);
    AppendLE32(table, entry.AlignedSize);
    AppendLE32(table, entry.RealSize);
    table.push_back(static_cast<char>(entry.Flags));
    AppendLE32(table, static_cast<uint32_t>(OffsetOf(entry) - kGRFHeaderSize));
  }
  return table;
}

std::string TStorageGRF::BuildTableV1(const TOffsetOf& OffsetOf) const {
  std::string table;
  std::string field;
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& entry = *Entry(leaf);
    if (entry.Deleted) continue;
    const std::string_view name = leaf->Name;
    if (Version == 0x100) {
      AppendLE32(table, static_cast<uint32_t>(name.size()));
      field.assign(name);
      grf_cipher::SwapNibbles(reinterpret_cast<uint8_t*>(field.data()), field.size());
      table += field;
    } else {
      // The name and its zero byte in whole blocks, plus one byte.
      const size_t coded = 8 * (name.size() / 8 + 1) + 1;
      AppendLE32(table, static_cast<uint32_t>(coded + 6));
      table.append(2, '\0');  // read by nobody
      field.assign(coded, '\0');
      field.replace(0, name.size(), name);
      grf_cipher::EncodeName(reinterpret_cast<uint8_t*>(field.data()), field.size());
      table += field;
    }
    AppendLE32(table, 0);
    AppendLE32(table, entry.CompressedSize + entry.RealSize + kV1CompressedBias);
    AppendLE32(table, entry.AlignedSize + kV1AlignedBias);
    AppendLE32(table, entry.RealSize);
    table.push_back(static_cast<char>(entry.Flags));
    AppendLE32(table, static_cast<uint32_t>(OffsetOf(entry) - kGRFHeaderSize));
  }
  return table;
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
  if (position - kGRFHeaderSize > std::numeric_limits<uint32_t>::max()) {
    return Fail(seInvalidOperation);
  }

  // The data and the table reach the disk before the header names them.
  if (!file.SeekTo(static_cast<int64_t>(position)) ||
      !file.WriteBuffer(Table.data(), Table.size()) || !file.Flush()) {
    return WriteFailed(file);
  }
  // Only now does the header name the new table, in one write.
  std::string header;
  AppendLE32(header, static_cast<uint32_t>(position - kGRFHeaderSize));
  AppendLE32(header, 0);  // seeds
  AppendLE32(header, fFileCount + kCountBias);
  if (!file.SeekTo(kHeaderTableField) || !file.WriteBuffer(header.data(), header.size()) ||
      !file.Flush()) {
    return WriteFailed(file);
  }
  const uint64_t end = position + Table.size();
  RealTableOffset = position;
  TableOffset = static_cast<uint32_t>(position - kGRFHeaderSize);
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
  if (Version != 0x200) return Fail(seInvalidVersion);
  const std::string table = BuildTableV2(StoredOffset);
  const std::string block = TableBlockV2(table);
  if (!SaveTable(block)) return false;
  CompressedTableSize = static_cast<uint32_t>(block.size() - 8);
  RealTableSize = static_cast<uint32_t>(table.size());
  return true;
}

// --- repacking ------------------------------------------------------------

bool TStorageGRF::WriteCompactCopy(TStorageFileStream& Out) {
  if (FileData == nullptr || !fTableLoaded) return Fail(seInvalidOperation);
  if (fModified) return Fail(seFileChanged);
  if (!IsVersion1(Version) && Version != 0x200) return Fail(seInvalidVersion);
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
    return at != bt ? at < bt : std::string_view(a->Name) < std::string_view(b->Name);
  });

  if (!Out.SeekTo(0) || !Out.Truncate(0)) return WriteFailed(Out);
  std::string header(kSignature, kSignatureLength);
  header.push_back('\0');
  header.push_back(AllowCrypt ? '\1' : '\0');
  for (char i = 0; i < 13; ++i) header.push_back(AllowCrypt ? static_cast<char>(i + 2) : '\0');
  header.append(16, '\0');  // table offset, seeds, count, version: below
  if (!Out.WriteBuffer(header.data(), header.size())) return WriteFailed(Out);

  // A folder record holds no data: it points at the end of the header.
  std::unordered_map<const TGRFEntry*, uint64_t> moved;
  moved.reserve(stored.size());
  // Entries that name the same bytes keep sharing one copy of them.
  std::map<std::tuple<uint64_t, uint32_t, uint32_t>, uint64_t> copied;
  uint64_t position = kGRFHeaderSize;
  std::vector<char> chunk(kCopyChunk);
  for (const PLeaf leaf : stored) {
    const TGRFEntry& entry = *Entry(leaf);
    const auto [copy, fresh] =
        copied.try_emplace({entry.Offset, entry.CompressedSize, entry.AlignedSize}, position);
    if (!fresh) {
      moved.emplace(&entry, copy->second);
      continue;
    }
    const uint64_t room = std::max(entry.CompressedSize, entry.AlignedSize);
    // Enciphered blocks take their padding along: it is part of the block.
    const bool enciphered = (entry.Flags & (kGRFFlagMixedCipher | kGRFFlagHeaderCipher)) != 0;
    const uint64_t needed = enciphered ? room : entry.CompressedSize;
    if (entry.Offset > file_size || needed > file_size - entry.Offset) {
      return Fail(seDataCorrupt);
    }
    if (position - kGRFHeaderSize + room > std::numeric_limits<uint32_t>::max()) {
      return Fail(seInvalidOperation);
    }
    // Padding cut off by the end of the file comes back as zeros.
    const uint64_t present = std::min(room, file_size - entry.Offset);
    if (!file.SeekTo(static_cast<int64_t>(entry.Offset))) return WriteFailed(file);
    for (uint64_t left = present; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      if (!file.ReadBuffer(chunk.data(), n)) return WriteFailed(file);
      if (!Out.WriteBuffer(chunk.data(), n)) return WriteFailed(Out);
      left -= n;
    }
    if (present < room) {
      const std::string zeros(static_cast<size_t>(room - present), '\0');
      if (!Out.WriteBuffer(zeros.data(), zeros.size())) return WriteFailed(Out);
    }
    moved.emplace(&entry, position);
    position += room;
  }

  const TOffsetOf offset_of = [&moved](const TGRFEntry& entry) {
    const auto found = moved.find(&entry);
    return found != moved.end() ? found->second : uint64_t{kGRFHeaderSize};
  };
  const std::string table =
      IsVersion1(Version) ? BuildTableV1(offset_of) : TableBlockV2(BuildTableV2(offset_of));
  if (!Out.WriteBuffer(table.data(), table.size())) return WriteFailed(Out);
  std::string fields;
  AppendLE32(fields, static_cast<uint32_t>(position - kGRFHeaderSize));
  AppendLE32(fields, 0);  // seeds
  AppendLE32(fields, fFileCount + kCountBias);
  AppendLE32(fields, Version);
  if (!Out.SeekTo(kHeaderTableField) || !Out.WriteBuffer(fields.data(), fields.size())) {
    return WriteFailed(Out);
  }
  return true;
}

}  // namespace vask
