/*
 * Reads an ELY archive: an 18-byte header, zlib streams of members, and a zlib-packed table that
 * says where each member lies. Load checks the header and has LoadTable fill Files_; Get then
 * looks a name up there and inflates that member straight from the archive into the caller's
 * stream, or turns to GetLooseFile when the table has no such name. Reads share fFileData and move
 * its position, so each one seeks first. fFileData is used only after a member was found, so with
 * an empty table Get serves loose files alone. Failures leave their text in fLastError through
 * Fail.
 */
#include "config/conf_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"

namespace vask {

namespace {

// The zero is the fourth byte of the magic and is compared too, hence an array and memcmp rather
// than a string.
constexpr char kMagic[4] = {'E', 'L', 'Y', '\0'};
// An entry is a length byte, the name and three 32-bit fields.
constexpr uint64_t kMinEntryBytes = 1 + 12;
// The length byte allows names up to 255 bytes, so an entry is at most 268 bytes and a table of 3
// members at most 804.
constexpr uint64_t kMaxEntryBytes = 1 + 255 + 12;

// Inflates the zlib stream of `size` bytes at `offset` of `in`, handing the
// output to `sink` a piece at a time: never more than a block of input or
// output is held, whatever the stream claims.
InflateResult InflateRange(Stream& in, int64_t offset, uint32_t size, uint64_t limit,
                           const InflateSink& sink) {
  // A failed seek is reported as a failed read, so callers need only one switch over the status.
  if (!in.SetPosition(offset)) {
    InflateResult result;
    result.status = InflateStatus::kReadFailed;
    return result;
  }
  return Inflate(in, size, InflateFormat::kZlib, limit, sink);
}

// Reads the inflated member table; false when it ends inside an entry.
class TableReader {
 public:
  // Only a reference is kept: the string must outlive the reader and stay unchanged.
  explicit TableReader(const std::string& bytes) : bytes_(bytes) {}

  // Both length checks come before the first store, so on false neither `file` nor the read
  // position has changed. An entry with a 5-byte name takes 1 + 5 + 12 = 18 bytes.
  bool Next(TConfFile& file, int32_t base) {
    if (left() < 1) return false;
    // Through unsigned char, since a length of 128 or more would turn negative where char is
    // signed.
    const size_t name_length = static_cast<unsigned char>(bytes_[at_]);
    if (left() < 1 + name_length + 12) return false;
    file.Name.assign(bytes_, at_ + 1, name_length);
    const auto* fields =
        reinterpret_cast<const unsigned char*>(bytes_.data() + at_ + 1 + name_length);
    file.Compressed_Len = LoadLE32(fields);
    file.RealLen = LoadLE32(fields + 4);
    // The sum is made in 64 bits because a stored position near 4 GiB would wrap in 32 and point
    // back into the archive. A stored 12 with base 6 gives 18, the first byte after the header.
    const uint64_t absolute = uint64_t{LoadLE32(fields + 8)} + static_cast<uint64_t>(base);
    file.Pos = static_cast<uint32_t>(std::min<uint64_t>(absolute, UINT32_MAX));
    file.Hash = ConfNameHash(file.Name);
    at_ += 1 + name_length + 12;
    return true;
  }

 private:
  size_t left() const { return bytes_.size() - at_; }

  const std::string& bytes_;
  size_t at_ = 0;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// "a" gives 5381 * 33 + 97 = 177670, and an empty name 5381. The cast keeps bytes above 127
// positive, so the result does not depend on the sign of char.
uint32_t ConfNameHash(const std::string& name) {
  uint32_t hash = 5381;
  for (const char c : name) hash = hash * 33 + static_cast<unsigned char>(c);
  return hash;
}

TConfStream::TConfStream() = default;
TConfStream::~TConfStream() = default;

// Returns false in every case, so that a caller can record the reason and leave in one statement.
bool TConfStream::Fail(std::string message) {
  fLastError = std::move(message);
  return false;
}

// Lets go of the previous archive first. The pointer is cleared before the stream it may point to
// is destroyed, so a failure further down leaves no dangling fFileData.
bool TConfStream::Load(const std::string& FileName) {
  fFileData = nullptr;
  fOwnedStream.reset();
  Files_.clear();
  fLastError.clear();
  if (!FileExists(FileName)) return Fail(FileName + ": no such file");

  // Take the archive read-write and exclusively when nobody else keeps it
  // from being written; otherwise settle for reading beside the others.
  bool writable = false;
  {
    // The probe lives in its own block so that its handle is closed before the real open; still
    // open, it would stand in the way of exclusive access.
    auto probe = FileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                  FileCreate::kOpenExisting);
    writable = probe.ok();
  }
  auto opened = writable ? FileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kExclusive,
                                            FileCreate::kOpenExisting)
                         : FileStream::Open(FileName, FileAccess::kRead, FileShare::kRead,
                                            FileCreate::kOpenExisting);
  if (!opened) return Fail(opened.message());
  fOwnedStream = std::move(opened).value();
  return Load(*fOwnedStream);
}

bool TConfStream::Load(Stream& Data) {
  fFileData = &Data;
  Files_.clear();
  fLastError.clear();
  fVersion = 0;
  fBegining = 0;
  fFileCount = 0;
  fIndexSize = 0;
  fIndexPos = 0;

  if (Data.Size() == 0) {
    // An empty archive: magic, version 1, no members, no table.
    unsigned char empty[18] = {'E', 'L', 'Y', 0, 1, 0};
    if (!Data.SetPosition(0) || !Data.WriteAll(empty, sizeof empty)) {
      return Fail("the archive is empty and cannot be written");
    }
  }
  // Needed after the write above, which leaves the position at 18, and for a caller's stream that
  // may stand anywhere.
  if (!Data.SetPosition(0)) return Fail("cannot read the archive");

  char magic[4];
  if (!Data.ReadExact(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
    return Fail("not an ELY archive");
  }
  unsigned char header[14];
  if (!Data.ReadExact(header, 2)) return Fail("the archive header is truncated");
  const uint16_t version = LoadLE16(header);
  fVersion = static_cast<int16_t>(version);
  if (version != 1) return Fail("unsupported ELY archive version " + std::to_string(version));

  // The position is 6 here, after magic and version. Member positions in the table count from this
  // point, while the table's own position in the header counts from the start of the archive.
  fBegining = static_cast<int32_t>(Data.Position());
  if (!Data.ReadExact(header + 2, 12)) return Fail("the archive header is truncated");
  fFileCount = static_cast<int32_t>(LoadLE32(header + 2));
  fIndexSize = LoadLE32(header + 6);
  fIndexPos = LoadLE32(header + 10);

  // Position 0 would be the magic itself, so it stands for "no table": the load succeeds with no
  // members, whatever the count says.
  if (fIndexPos == 0) {
    fIndexPos = static_cast<uint32_t>(std::min<int64_t>(Data.Size(), UINT32_MAX));
    return true;
  }
  return LoadTable();
}

// Entries are gathered in a local vector and moved into Files_ only once all of them were read, so
// a failure halfway leaves no partial member list.
bool TConfStream::LoadTable() {
  if (fFileCount < 0) {
    return Fail("member table has a negative member count (" + std::to_string(fFileCount) + ")");
  }
  const int64_t size = fFileData->Size();
  // Widened to 64 bits before adding; two large 32-bit values could otherwise wrap to a small sum
  // and pass.
  if (size < 0 || uint64_t{fIndexPos} + fIndexSize > static_cast<uint64_t>(size)) {
    return Fail("member table lies outside the archive");
  }

  // The count bounds what the table may inflate to, so a small damaged
  // table cannot make us hold gigabytes.
  const uint64_t count = static_cast<uint64_t>(fFileCount);
  std::string table;
  const InflateResult inflated =
      InflateRange(*fFileData, fIndexPos, fIndexSize, count * kMaxEntryBytes,
                   [&table](const char* bytes, size_t n) {
                     table.append(bytes, n);
                     return true;
                   });
  switch (inflated.status) {
    case InflateStatus::kOk: break;
    case InflateStatus::kReadFailed: return Fail("cannot read the member table");
    case InflateStatus::kTooLarge:
      return Fail("member table holds more data than " + std::to_string(count) + " members need");
    case InflateStatus::kTruncated:
    case InflateStatus::kCorrupt:
    case InflateStatus::kSinkFailed:
    case InflateStatus::kNoMemory: return Fail("member table is not a valid zlib stream");
  }

  std::vector<TConfFile> files;
  // The count comes from the file, so the reservation is also bounded by the bytes that arrived: a
  // 130-byte table reserves room for at most 130 / 13 = 10 entries, even if the header claims
  // millions.
  files.reserve(static_cast<size_t>(std::min<uint64_t>(count, table.size() / kMinEntryBytes)));
  TableReader reader(table);
  for (uint64_t i = 0; i < count; ++i) {
    TConfFile file;
    if (!reader.Next(file, fBegining)) {
      return Fail("member table is truncated: it holds " + std::to_string(i) + " of " +
                  std::to_string(count) + " members");
    }
    files.push_back(std::move(file));
  }
  Files_ = std::move(files);
  return true;
}

// The result points into Files_ and is good only until the next Load.
const TConfFile* TConfStream::Find(const std::string& name) const {
  const uint32_t hash = ConfNameHash(name);
  // From the end, so that a later member of the same name wins.
  for (auto it = Files_.rbegin(); it != Files_.rend(); ++it) {
    // The hash is a quick filter; the name comparison decides, since different names can share a
    // hash. Case matters.
    if (it->Hash == hash && it->Name == name) return &*it;
  }
  return nullptr;
}

bool TConfStream::Contains(const std::string& Name) const {
  std::string name = Name;
  std::replace(name.begin(), name.end(), '\\', '/');
  return Find(name) != nullptr;
}

bool TConfStream::Get(const std::string& Name, Stream& OutPut) {
  fLastError.clear();
  std::string name = Name;
  std::replace(name.begin(), name.end(), '\\', '/');

  const TConfFile* file = Find(name);
  // Only an unknown name leads to a loose file. Once a member is found, each error below is final.
  if (file == nullptr) return GetLooseFile(name, OutPut);

  const int64_t size = fFileData->Size();
  if (size < 0 || uint64_t{file->Pos} + file->Compressed_Len > static_cast<uint64_t>(size)) {
    return Fail("member " + Quoted(name) + " lies outside the archive");
  }
  OutPut.SetPosition(0);
  // Output goes to the caller's stream piece by piece, so no size limit is set; the end of the
  // zlib stream, not RealLen, decides the length.
  const InflateResult inflated =
      InflateRange(*fFileData, file->Pos, file->Compressed_Len, kNoInflateLimit,
                   [&OutPut](const char* bytes, size_t n) { return OutPut.WriteAll(bytes, n); });
  // Rewound before the status is looked at. After a failure OutPut may still hold the pieces
  // written so far, so callers must go by the return value.
  OutPut.SetPosition(0);
  switch (inflated.status) {
    case InflateStatus::kOk: return true;
    case InflateStatus::kReadFailed: return Fail("cannot read member " + Quoted(name));
    case InflateStatus::kSinkFailed: return Fail("cannot write member " + Quoted(name));
    case InflateStatus::kTruncated:
    case InflateStatus::kCorrupt:
    case InflateStatus::kTooLarge:
    case InflateStatus::kNoMemory: break;
  }
  return Fail("member " + Quoted(name) + " is not a valid zlib stream");
}

// `name` already has "/" between folders. DebugPath is put in front as it is, so it must bring its
// own trailing separator; when it is empty the name is used alone.
bool TConfStream::GetLooseFile(const std::string& name, Stream& out) {
  const std::string path = DebugPath + name;
  if (!FileExists(path)) return Fail(Quoted(name) + " is neither a member nor a file");
  // Shared with writers, unlike the archive, so a loose file can be open elsewhere while it is
  // read.
  auto file =
      FileStream::Open(path, FileAccess::kRead, FileShare::kReadWrite, FileCreate::kOpenExisting);
  if (!file) return Fail(file.message());
  out.SetPosition(0);
  const bool copied = out.CopyFrom(**file);
  out.SetPosition(0);
  if (!copied) return Fail("cannot read " + path);
  return true;
}

}  // namespace vask
