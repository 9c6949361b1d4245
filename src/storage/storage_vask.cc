/*
 * Reads and writes patch archives, whose entries add a file or delete a name. Opening goes through
 * Load and ReadStructure, which either fills FileList from the compressed table or walks the
 * sequential headers once to check them. Listing and extraction then use the leaves, or repeat the
 * sequential walk through the one shared stream position. The writer reserves header fields in
 * Create, appends data with each entry and returns to those fields in Finish, so Finish has to
 * come last. Both halves must agree on field order, since each layout's records are written and
 * parsed by separate code.
 */
#include "storage/storage_vask.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "platform/deflate.h"
#include "platform/fs.h"
#include "storage/table_window.h"

namespace vask {

namespace {

// Signature, target type, entry count, version.
constexpr int64_t kFixedHeader = kVaskSignatureLength + 1 + 4 + 2;
// The count follows the 24 signature bytes and the target type byte, so it sits at offset 25;
// Finish seeks here to fill it in.
constexpr size_t kEntryCountField = kVaskSignatureLength + 1;
// Shared by ReadStructure and TVaskWriter::Create, so a version added here is accepted by both and
// needs its layout handled on both sides.
bool KnownVersion(uint16_t version) {
  return version == kVaskVersion16 || version == kVaskVersion32 || version == kVaskVersion33 ||
         version == kVaskTableVersion;
}

// The header of one entry of the sequential layout, read at the file's
// position; the file is left at the entry's data.
struct SequentialHeader {
  // Versions 16 and 32 store no mode byte, so this default is what makes their entries adds.
  TVaskFileFlag mode = ftAdd;
  uint32_t compressed_size = 0;
  uint32_t real_size = 0;
};

// Fills `header` and `name`; false when the entry does not fit in the file.
bool ReadSequentialHeader(TStorageFileStream& file, uint16_t version, uint64_t file_size,
                          SequentialHeader& header, std::string& name) {
  // `left` tracks the bytes between the read position and the end of the file, and each field is
  // checked against it before it is read.
  const int64_t at = file.Position();
  if (at < 0) return false;
  // The min keeps a position past the end from wrapping the unsigned subtraction; `left` becomes 0
  // and the next check fails.
  uint64_t left = file_size - std::min<uint64_t>(file_size, static_cast<uint64_t>(at));
  uint8_t byte = 0;
  // Callers reuse one header for a whole walk. Without the reset, a delete would report the sizes
  // of the add before it, and a version 16 or 32 entry would depend on old contents.
  header = SequentialHeader();
  if (version == kVaskVersion33) {
    if (left < 1 || !file.ReadBuffer(&byte, 1)) return false;
    header.mode = static_cast<TVaskFileFlag>(byte);
    --left;
  }
  // Only adds carry the two sizes; for other modes the name length follows the mode byte directly.
  if (header.mode == ftAdd) {
    uint8_t sizes[8];
    if (left < 8 || !file.ReadBuffer(sizes, sizeof sizes)) return false;
    header.compressed_size = LoadLE32(sizes);
    header.real_size = LoadLE32(sizes + 4);
    left -= 8;
  }
  if (left < 1 || !file.ReadBuffer(&byte, 1)) return false;
  --left;
  if (left < byte) return false;
  name.resize(byte);
  if (!file.ReadBuffer(name.data(), byte)) return false;
  left -= byte;
  // The data must fit in what remains after the header. In a 100-byte version 33 file, an add at
  // 40 with a 5-byte name uses 1 + 8 + 1 + 5 = 15 bytes, leaving 45, so a compressed size of 46 is
  // refused.
  return header.mode != ftAdd || header.compressed_size <= left;
}

}  // namespace

// Compares exactly 24 bytes, so the input needs no terminating null and the constants' own
// terminator plays no part.
std::optional<TVaskSignature> VaskSignatureOf(const char* Bytes) {
  if (std::memcmp(Bytes, kVaskSignature, kVaskSignatureLength) == 0) return TVaskSignature::kVask;
  if (std::memcmp(Bytes, kThorSignature, kVaskSignatureLength) == 0) return TVaskSignature::kThor;
  return std::nullopt;
}

// --- reading --------------------------------------------------------------

TStorageVask::TStorageVask(TMemoryManager* AMemory)
    : TStorage(AMemory), FileList(THashList::kVaskListSize, fMemory, sizeof(TVaskEntry)) {
  InitStorage();
}

TStorageVask::~TStorageVask() { DoneStorage(); }

void TStorageVask::InitStorage() {}

void TStorageVask::DoneStorage() { Close(); }

// Does not touch fFileCount or fTargetFile; Load resets those two before it parses anything.
void TStorageVask::Close() {
  FileData.reset();
  FileList.Clear();
  fVersion = 0;
  fSignature = TVaskSignature::kVask;
  fTargetGRFLen = 0;
  fTableOffsetRecord = 0;
  fTableOffset = 0;
  fTableSize = 0;
  fFileSize = 0;
}

bool TStorageVask::Open(const std::string& FileName) {
  Close();
  // Set first, so that a failure below names the file.
  fFileName = FileName;
  // A missing file and one in use get their own error codes before the open; a failure of the open
  // itself is also reported as seFileInUse.
  if (!FileExists(FileName)) return Fail(seFileNotFound);
  if (IsFileInUse(FileName)) return Fail(seFileInUse);
  auto file = TStorageFileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                       FileCreate::kOpenExisting);
  if (!file) return Fail(seFileInUse);
  return Load(std::move(file).value());
}

bool TStorageVask::OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName) {
  Close();
  fFileName = FileName;
  // The previous archive is already closed at this point, so a null stream leaves the storage
  // closed under the new name.
  if (Data == nullptr) return Fail(seInternalError);
  return Load(std::make_unique<TStorageFileStream>(std::move(Data)));
}

bool TStorageVask::Load(std::unique_ptr<TStorageFileStream> Data) {
  // ReadStructure and its helpers read through FileData, so the stream is stored before its
  // contents have been checked.
  FileData = std::move(Data);
  fTargetFile.clear();
  fFileCount = 0;
  const TStorageError error = ReadStructure();
  if (error == seSuccess) return true;
  // A table can fail after some of its records were added, so the stream and the partial list are
  // dropped together and IsOpen turns false.
  FileData.reset();
  FileList.Clear();
  fFileCount = 0;
  return Fail(error);
}

TStorageError TStorageVask::ReadStructure() {
  TStorageFileStream& file = *FileData;
  fFileSize = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  if (!file.SeekTo(0)) return seDataCorrupt;
  char signature[kVaskSignatureLength];
  // Too few bytes for a signature means this is no patch archive at all, hence seInvalidFile; once
  // the signature matches, a short read counts as damage and gives seDataCorrupt.
  if (file.Read(signature, sizeof signature) != sizeof signature) return seInvalidFile;
  const std::optional<TVaskSignature> kind = VaskSignatureOf(signature);
  if (!kind) return seInvalidFile;
  fSignature = *kind;
  // Seven bytes: target type at 0, entry count at 1 to 4, version at 5 and 6.
  uint8_t fixed[kFixedHeader - kVaskSignatureLength];
  if (!file.ReadExact(fixed, sizeof fixed)) return seDataCorrupt;  // the header is cut short
  const uint8_t target_type = fixed[0];
  fFileCount = LoadLE32(fixed + 1);
  fVersion = LoadLE16(fixed + 5);
  // Tested before the target type, so an archive of an unknown version is reported as such
  // whatever its type byte holds.
  if (!KnownVersion(fVersion)) return seInvalidVersion;
  if (target_type != dtFile && target_type != dtGRF) return seInvalidFile;  // no kind of target
  fTargetType = static_cast<TVaskDataType>(target_type);
  // Version 16 has neither the length byte nor the name; its entries begin straight after the
  // fixed header.
  if (fVersion != kVaskVersion16) {
    if (!file.ReadExact(&fTargetGRFLen, 1)) return seDataCorrupt;
    // The length is a single byte, so this allocates at most 255 characters even when the file
    // turns out to be shorter.
    fTargetFile.resize(fTargetGRFLen);
    if (!file.ReadExact(fTargetFile.data(), fTargetGRFLen)) return seDataCorrupt;
  }
  const bool loaded = fVersion == kVaskTableVersion ? LoadTable() : CheckSequential();
  return loaded ? seSuccess : seDataCorrupt;
}

bool TStorageVask::LoadTable() {
  TStorageFileStream& file = *FileData;
  // The file stands just past the target name here, where the table's size and then its offset are
  // stored.
  const int64_t record = file.Position();
  if (record < 0) return false;
  fTableOffsetRecord = static_cast<uint32_t>(record);
  uint8_t fields[8];
  if (!file.ReadExact(fields, sizeof fields)) return false;
  fTableSize = LoadLE32(fields);
  fTableOffset = LoadLE32(fields + 4);
  if (fTableSize == 0) {
    // No table, no entries, whatever the count says.
    fFileCount = 0;
    return true;
  }
  // Comparing the offset first keeps the subtraction from wrapping, and no sum of the two 32-bit
  // fields is formed that could overflow. With a 1000-byte file and offset 900, a size of 101 is
  // refused.
  if (fTableOffset > fFileSize || fTableSize > fFileSize - fTableOffset) return false;
  // Every record takes at least its length and mode bytes, and the table
  // inflates to at most about 1032 times its size: a count beyond that
  // cannot be real.
  if (uint64_t{fFileCount} * 2 > uint64_t{fTableSize} * 1032 + 64) return false;

  if (!file.SeekTo(fTableOffset)) return false;
  // The window pulls compressed bytes from the file's current position as the loop needs them, so
  // nothing in the loop may seek or read `file` itself.
  TableWindow table(file, fTableSize);
  std::string name;
  for (uint32_t i = 0; i < fFileCount; ++i) {
    uint8_t length = 0;
    if (!table.ReadByte(length)) return false;
    name.resize(length);
    if (!table.Read(name.data(), length)) return false;
    uint8_t mode = 0;
    if (!table.ReadByte(mode)) return false;
    const PLeaf leaf = FileList.Add(name);
    TVaskEntry* entry = Entry(leaf);
    entry->Mode = static_cast<TVaskFileFlag>(mode);
    // A record that is not an add ends with its mode byte; reading on would take the next record's
    // name for an offset.
    if (mode != ftAdd) continue;
    uint32_t offset = 0;
    uint32_t compressed_size = 0;
    uint32_t real_size = 0;
    // Offset, compressed size, inflated size: the order in which AddStored appends them.
    if (!table.ReadLE32(offset) || !table.ReadLE32(compressed_size) || !table.ReadLE32(real_size)) {
      return false;
    }
    entry->Offset = offset;
    entry->CompressedSize = compressed_size;
    entry->RealSize = real_size;
    // Same form as the table's own bounds check; it lets ExtractToStreamRaw size its buffer from
    // the entry without exceeding the file size seen at opening.
    if (entry->Offset > fFileSize || entry->CompressedSize > fFileSize - entry->Offset) {
      return false;
    }
  }
  return true;
}

// Past version 16 the name's length byte and the name come in between: an 8-character target name
// puts the first entry at 31 + 1 + 8 = 40.
int64_t TStorageVask::FirstEntry() const {
  return fVersion == kVaskVersion16 ? kFixedHeader : kFixedHeader + 1 + fTargetGRFLen;
}

// Reads each header and hops over the data, keeping nothing: FileList stays empty for these
// versions, and later walks parse the headers again.
bool TStorageVask::CheckSequential() {
  TStorageFileStream& file = *FileData;
  if (!file.SeekTo(FirstEntry())) return false;
  SequentialHeader header;
  std::string name;
  for (uint32_t i = 0; i < fFileCount; ++i) {
    if (!ReadSequentialHeader(file, fVersion, fFileSize, header, name)) return false;
    // ReadSequentialHeader leaves the file at the data and has checked that the data fits, so this
    // lands on the next header or at the end of the file.
    if (header.mode == ftAdd && !file.SeekTo(file.Position() + header.compressed_size)) {
      return false;
    }
  }
  return true;
}

bool TStorageVask::ListEntries(const std::function<bool(const TEntryInfo& Entry)>& Visit) {
  if (FileData == nullptr) return Fail(seInternalError);
  if (fVersion == kVaskTableVersion) {
    THashListEnumerator walk = FileList.GetEnumerator();
    while (walk.MoveNext()) {
      const TVaskEntry& entry = *Entry(walk.Current());
      // A visitor that stops early is no failure; the result is still true.
      if (!Visit({walk.Current()->Name(), entry.Mode, entry.RealSize, entry.CompressedSize})) break;
    }
    return true;
  }
  SequentialHeader header;
  std::string name;
  // The walk keeps its own position and seeks before each header, so a visitor may move the file,
  // for instance by extracting, without derailing it.
  int64_t position = FirstEntry();
  for (uint32_t i = 0; i < fFileCount; ++i) {
    if (!FileData->SeekTo(position) ||
        !ReadSequentialHeader(*FileData, fVersion, fFileSize, header, name)) {
      return Fail(seDataCorrupt);
    }
    position = FileData->Position();
    if (header.mode == ftAdd) position += header.compressed_size;
    if (!Visit({name, header.mode, header.real_size, header.compressed_size})) break;
  }
  return true;
}

bool TStorageVask::ExtractToStreamRaw(PLeaf Leaf, std::string_view& Filename,
                                      MemoryStream& OutStream, uint32_t& RealSize,
                                      TVaskFileFlag& Mode) {
  if (Leaf == nullptr) return Fail(seInternalError);
  if (FileData == nullptr) return Fail(seDataCorrupt);
  const TVaskEntry& entry = *Entry(Leaf);
  Filename = Leaf->Name();
  Mode = entry.Mode;
  RealSize = entry.RealSize;
  // Returns with OutStream untouched, so the caller has to empty it beforehand, as ExtractAll
  // does.
  if (entry.Mode != ftAdd) return true;
  // Checked when the table was loaded; the file may have shrunk since.
  std::string& bytes = OutStream.data();
  // Fills the stream's backing string directly, which is why the position is set back to 0
  // separately once the read succeeds.
  bytes.resize(entry.CompressedSize);
  if (!FileData->SeekTo(entry.Offset) || !FileData->ReadBuffer(bytes.data(), bytes.size())) {
    // Emptied on failure so that the caller is not left with a buffer of partly read bytes.
    OutStream.SetSize(0);
    return Fail(seDataCorrupt);
  }
  OutStream.SetPosition(0);
  return true;
}

// Expects the file to stand at an entry's header and, on success, leaves it at the next one, so
// repeated calls step through the archive.
bool TStorageVask::ExtractToStreamRawOld(std::string& Filename, MemoryStream& OutStream,
                                         uint32_t& RealSize, TVaskFileFlag& Mode) {
  if (FileData == nullptr) return Fail(seDataCorrupt);
  SequentialHeader header;
  if (!ReadSequentialHeader(*FileData, fVersion, fFileSize, header, Filename)) {
    OutStream.SetSize(0);
    return Fail(seDataCorrupt);
  }
  Mode = header.mode;
  RealSize = header.real_size;
  std::string& bytes = OutStream.data();
  bytes.resize(header.mode == ftAdd ? header.compressed_size : 0);
  if (!FileData->ReadBuffer(bytes.data(), bytes.size())) {
    OutStream.SetSize(0);
    return Fail(seDataCorrupt);
  }
  OutStream.SetPosition(0);
  return true;
}

void TStorageVask::ExtractAll(const TExtractCallBack& CallBack) {
  if (FileData == nullptr) {
    Fail(seInternalError);
    return;
  }
  // One buffer serves the whole walk, so a callback that wants to keep an entry's bytes must copy
  // them before it returns.
  MemoryStream data;
  if (fVersion == kVaskTableVersion) {
    THashListEnumerator walk = FileList.GetEnumerator();
    while (walk.MoveNext()) {
      data.SetSize(0);
      std::string_view name;
      uint32_t real_size = 0;
      TVaskFileFlag mode = ftAdd;
      if (!ExtractToStreamRaw(walk.Current(), name, data, real_size, mode)) return;
      if (!CallBack(name, real_size, mode, true, data)) return;
    }
    return;
  }
  // The only seek of the sequential walk; after it each entry starts where the last one ended, so
  // the callback must not move the archive's position.
  if (!FileData->SeekTo(FirstEntry())) {
    Fail(seDataCorrupt);
    return;
  }
  std::string name;
  for (uint32_t i = 0; i < fFileCount; ++i) {
    data.SetSize(0);
    uint32_t real_size = 0;
    TVaskFileFlag mode = ftAdd;
    if (!ExtractToStreamRawOld(name, data, real_size, mode)) return;
    // A false from the callback ends the walk without recording an error, whereas a failed
    // extraction has already done so through Fail.
    if (!CallBack(name, real_size, mode, true, data)) return;
  }
}

bool TStorageVask::CheckHeader(Stream& Data, int64_t Size) {
  // Asks for one byte more than the signature, so a file holding 24 bytes or fewer is turned down
  // without being read.
  if (Size < static_cast<int64_t>(kVaskSignatureLength) + 1) return false;
  if (!Data.SetPosition(0)) return false;
  char signature[kVaskSignatureLength];
  return Data.Read(signature, sizeof signature) == sizeof signature &&
         VaskSignatureOf(signature).has_value();
}

// --- writing --------------------------------------------------------------

TVaskWriter::TVaskWriter(Key, std::unique_ptr<TStorageFileStream> File, std::string Path,
                         uint16_t Version)
    : fFile(std::move(File)), fPath(std::move(Path)), fVersion(Version) {}

TVaskWriter::~TVaskWriter() = default;

Result<std::unique_ptr<TVaskWriter>> TVaskWriter::Create(const std::string& Path, uint16_t Version,
                                                         TVaskDataType TargetType,
                                                         std::string_view TargetFile,
                                                         TVaskSignature Signature) {
  // All arguments are checked before the file is opened, because kCreateAlways would otherwise
  // replace an existing archive for a call that then fails.
  if (!KnownVersion(Version)) {
    return Status::Error("patch version " + std::to_string(Version) +
                         " is not one of 48, 33, 32, 16");
  }
  if (TargetType != dtFile && TargetType != dtGRF) return Status::Error("unknown target type");
  if (TargetFile.size() > kVaskMaxNameLength) {
    return Status::Error("the target archive's name is longer than 255 bytes");
  }
  if (!TargetFile.empty() && TargetType != dtGRF) {
    return Status::Error("a patch for the client folder names no target archive");
  }
  if (!TargetFile.empty() && Version == kVaskVersion16) {
    return Status::Error("a version 16 patch cannot name its target archive");
  }
  auto file = TStorageFileStream::Open(Path, FileAccess::kReadWrite, FileShare::kExclusive,
                                       FileCreate::kCreateAlways);
  if (!file) return file.status();

  std::string header(Signature == TVaskSignature::kThor ? kThorSignature : kVaskSignature,
                     kVaskSignatureLength);
  header.push_back(static_cast<char>(TargetType));
  AppendLE32(header, 0);  // the entry count, written by Finish
  AppendLE16(header, Version);
  if (Version != kVaskVersion16) {
    // The length byte is written even for an empty name; the reader expects it in every version
    // but 16.
    header.push_back(static_cast<char>(TargetFile.size()));
    header.append(TargetFile);
  }
  // Noted before the placeholder is appended, so it points at the eight reserved bytes: offset 32
  // when there is no target name. Finish seeks back here.
  const auto table_fields = static_cast<int64_t>(header.size());
  if (Version == kVaskTableVersion) header.append(8, '\0');  // table size and offset

  auto writer = std::make_unique<TVaskWriter>(Key(), std::move(file).value(), Path, Version);
  writer->fTableFields = table_fields;
  if (!writer->fFile->WriteBuffer(header.data(), header.size())) {
    return Status::Error(writer->fFile->ErrorText());
  }
  return writer;
}

// Add, AddRaw and Delete all pass through here. Finish goes straight to AddStored instead, which
// is how the reserved integrity name can still be written. The size limit matters because names
// are stored behind one length byte, which a longer name would overflow.
Status TVaskWriter::CheckName(std::string_view Name) const {
  if (fFinished) return Status::Error(fPath + ": already finished");
  if (Name.empty()) return Status::Error(fPath + ": an entry needs a name");
  if (Name == kIntegrityEntry) {
    return Status::Error(fPath + ": \"" + std::string(kIntegrityEntry) +
                         "\" is the name of the integrity list, which patchers never install");
  }
  if (Name.size() > kVaskMaxNameLength) {
    return Status::Error(fPath + ": \"" + std::string(Name) + "\" is longer than 255 bytes");
  }
  return Status::Ok();
}

Status TVaskWriter::Add(std::string_view Name, std::string_view Plain) {
  // Has to precede the cast to 32 bits below, which would silently cut a larger size.
  if (Plain.size() > std::numeric_limits<uint32_t>::max()) {
    return Status::Error(fPath + ": \"" + std::string(Name) + "\" is larger than 4 GiB");
  }
  if (Status checked = CheckName(Name); !checked) return checked;
  // An unset fIntegrity compares unequal to any cover, so the checksum is computed only when a
  // list over the plain bytes was asked for.
  const std::optional<uint32_t> plain_crc =
      fIntegrity == TIntegrityCover::kDecompressed ? std::optional(Crc32(Plain)) : std::nullopt;
  // AddStored takes a view of the deflated bytes; the temporary lives until the call returns, so
  // it must not be kept beyond that.
  return AddStored(Name, Deflate(Plain), static_cast<uint32_t>(Plain.size()), plain_crc);
}

Status TVaskWriter::AddRaw(std::string_view Name, std::string_view Compressed, uint32_t RealSize) {
  if (Status checked = CheckName(Name); !checked) return checked;
  std::optional<uint32_t> plain_crc;
  // Only this cover needs the entry inflated; otherwise RealSize is stored just as the caller gave
  // it.
  if (fIntegrity == TIntegrityCover::kDecompressed) {
    plain_crc = InflatedCrc32(Compressed, RealSize);
    if (!plain_crc) {
      return Status::Error(fPath + ": \"" + std::string(Name) +
                           "\" does not inflate to its size, so it has no integrity line");
    }
  }
  return AddStored(Name, Compressed, RealSize, plain_crc);
}

Status TVaskWriter::AddStored(std::string_view Name, std::string_view Compressed, uint32_t RealSize,
                              std::optional<uint32_t> PlainCrc) {
  if (fIntegrity) {
    // An empty PlainCrc means that the list covers the stored bytes, so their checksum is taken
    // here.
    fIntegrityText += IntegrityLine(Name, PlainCrc ? *PlainCrc : Crc32(Compressed));
  }
  const int64_t position = fFile->Position();
  // Offsets and sizes are stored in 32 bits, so the data must end at or below 4294967295: from
  // position 4294967000, 295 bytes still fit and 296 do not.
  if (position < 0 || Compressed.size() > std::numeric_limits<uint32_t>::max() ||
      static_cast<uint64_t>(position) + Compressed.size() > std::numeric_limits<uint32_t>::max()) {
    return Status::Error(fPath + ": the patch would grow beyond 4 GiB");
  }
  const auto compressed_size = static_cast<uint32_t>(Compressed.size());
  if (fVersion == kVaskTableVersion) {
    // Record order is name length, name, mode, offset, compressed size, inflated size, exactly as
    // LoadTable reads it.
    fTable.push_back(static_cast<char>(Name.size()));
    fTable.append(Name);
    fTable.push_back(static_cast<char>(ftAdd));
    AppendLE32(fTable, static_cast<uint32_t>(position));
    AppendLE32(fTable, compressed_size);
    AppendLE32(fTable, RealSize);
  } else {
    std::string header;
    // In the sequential layouts the mode and sizes come before the name, the reverse of the table
    // record; ReadSequentialHeader depends on this.
    if (fVersion == kVaskVersion33) header.push_back(static_cast<char>(ftAdd));
    AppendLE32(header, compressed_size);
    AppendLE32(header, RealSize);
    header.push_back(static_cast<char>(Name.size()));
    header.append(Name);
    if (!fFile->WriteBuffer(header.data(), header.size())) {
      return Status::Error(fFile->ErrorText());
    }
  }
  if (!fFile->WriteBuffer(Compressed.data(), Compressed.size())) {
    return Status::Error(fFile->ErrorText());
  }
  ++fCount;
  return Status::Ok();
}

Status TVaskWriter::Delete(std::string_view Name) {
  if (Status checked = CheckName(Name); !checked) return checked;
  // These layouts have no mode byte, so a delete could not be told from an add.
  if (fVersion == kVaskVersion16 || fVersion == kVaskVersion32) {
    return Status::Error("a version " + std::to_string(fVersion) +
                         " patch cannot delete files (versions 33 and 48 can)");
  }
  std::string record;
  // The mode leads the record in version 33 but ends it in version 48, where deleting "a.txt" adds
  // 1 + 5 + 1 = 7 bytes to the table and nothing to the file yet.
  if (fVersion == kVaskVersion33) record.push_back(static_cast<char>(ftDelete));
  record.push_back(static_cast<char>(Name.size()));
  record.append(Name);
  if (fVersion == kVaskTableVersion) {
    record.push_back(static_cast<char>(ftDelete));
    fTable += record;
  } else if (!fFile->WriteBuffer(record.data(), record.size())) {
    return Status::Error(fFile->ErrorText());
  }
  ++fCount;
  return Status::Ok();
}

Status TVaskWriter::Finish() {
  if (fFinished) return Status::Error(fPath + ": already finished");
  if (fIntegrity) {
    // The list goes in as an entry of its own, without a line for itself.
    fIntegrity.reset();
    const std::string list = std::move(fIntegrityText);
    if (Status added = AddStored(kIntegrityEntry, Deflate(list), static_cast<uint32_t>(list.size()),
                                 std::nullopt);
        !added) {
      return added;
    }
  }
  if (fVersion == kVaskTableVersion) {
    const std::string table = Deflate(fTable);
    // The table goes after the last entry's data, so the current position becomes its offset.
    const int64_t position = fFile->Position();
    if (position < 0 ||
        static_cast<uint64_t>(position) + table.size() > std::numeric_limits<uint32_t>::max()) {
      return Status::Error(fPath + ": the patch would grow beyond 4 GiB");
    }
    std::string fields;
    AppendLE32(fields, static_cast<uint32_t>(table.size()));
    AppendLE32(fields, static_cast<uint32_t>(position));
    // The table is written at the end first; only then does the file go back to the reserved
    // fields, size before offset as LoadTable expects.
    if (!fFile->WriteBuffer(table.data(), table.size()) || !fFile->SeekTo(fTableFields) ||
        !fFile->WriteBuffer(fields.data(), fields.size())) {
      return Status::Error(fFile->ErrorText());
    }
  }
  std::string count;
  AppendLE32(count, fCount);
  // Replaces the zero that Create put in the header, for every version; it covers adds, deletes
  // and the integrity list.
  if (!fFile->SeekTo(kEntryCountField) || !fFile->WriteBuffer(count.data(), count.size()) ||
      !fFile->Flush()) {
    return Status::Error(fFile->ErrorText());
  }
  // fFile is released next, so this flag is what makes CheckName and a second Finish refuse before
  // they could reach the null pointer.
  fFinished = true;
  fFile.reset();
  return Status::Ok();
}

}  // namespace vask
