// Version 0x100 to 0x103 tables: uncompressed records after the data, names
// nibble-swapped (0x100) or enciphered (0x101 to 0x103), sizes biased.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/text.h"
#include "storage/grf_cipher.h"
#include "storage/grf_format.h"
#include "storage/storage_grf.h"

namespace vask {

namespace grf {

// The extension is taken from the last dot and keeps it, so the list entries start with one too. A
// name with no dot, or with any other extension, gets the mixed cipher.
uint8_t Version1CipherBit(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const char* header_only : {".GND", ".GAT", ".ACT", ".STR"}) {
      if (SameTextAscii(extension, header_only)) return kGRFFlagHeaderCipher;
    }
  }
  return kGRFFlagMixedCipher;
}

}  // namespace grf

namespace {

using grf::Version1CipherBit;

// Version 1 record: length, name field, 4 skipped bytes and the fields.
constexpr size_t kV1Fields = 4 + 4 + 4 + 4 + 1 + 4;
// The length field plus the fields with an empty name: 4 + 21 = 25 bytes. No record of any version
// here is smaller, which lets the loader bound the entry count.
constexpr size_t kV1MinRecord = 4 + kV1Fields;
// The stored compressed size also includes the real size: 100 compressed and 300 real bytes are
// stored as 100 + 300 + 715 = 1115.
constexpr uint32_t kV1CompressedBias = 715;
constexpr uint32_t kV1AlignedBias = 37579;

// Sequential reads of a version 1 table, which carries no size of its own:
// every read is checked against the bytes left in the file.
class TableReader {
 public:
  // The file must already stand at the table's first byte, and `left` counts the bytes from there
  // to the file's end.
  TableReader(TStorageFileStream& file, uint64_t left) : file_(file), left_(left) {}

  // Bytes buffered but not yet handed out count as left, so reading ahead does not distort the
  // table's end computed from this.
  uint64_t left() const { return left_ + (end_ - pos_); }
  // The archive could not be read, rather than the table ending.
  bool read_failed() const { return read_failed_; }
  // A record may straddle two buffer loads, hence the loop. On false, part of `out` may already be
  // written and those bytes are consumed.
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
  // Call only when the buffer is used up, since it is overwritten from the start. Success always
  // brings at least one byte, so the loops in Read and Skip advance.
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
  // Bytes not yet fetched into the buffer; the buffer's unread part is [pos_, end_).
  uint64_t left_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64 * 1024);
  size_t pos_ = 0;
  size_t end_ = 0;
  bool read_failed_ = false;
};

}  // namespace

bool TStorageGRF::LoadTableV1() {
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  // Must precede the subtraction below, which would wrap for an offset past the end.
  if (RealTableOffset > file_size) return Fail(seDataCorrupt);
  const uint64_t table_room = file_size - RealTableOffset;
  // Dividing avoids an overflowing product: 100 bytes of room allow at most 4 entries.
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
    // Checked before the buffer is sized, so a damaged length cannot demand more memory than the
    // file has bytes left.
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
    TGRFEntry* entry = Entry(leaf);
    entry->CompressedSize = LoadLE32(fields + 4) - real_size - kV1CompressedBias;
    entry->AlignedSize = LoadLE32(fields + 8) - kV1AlignedBias;
    entry->RealSize = real_size;
    // The cipher bit is derived from the name on each load. BuildTableV1 writes the flags with it
    // included, and setting it again changes nothing.
    entry->Flags = static_cast<uint8_t>(fields[16] | Version1CipherBit(name));
    // Widened before the header size is added, so an offset near the 32-bit limit does not wrap.
    entry->Offset = uint64_t{LoadLE32(fields + 17)} + kGRFHeaderSize;
  }
  fDiskTableStart = RealTableOffset;
  fDiskTableEnd = file_size - reader.left();
  return true;
}

// Must mirror the field order LoadTableV1 reads. Positions come from `OffsetOf` rather than from
// the entry's own offset.
std::string TStorageGRF::BuildTableV1(const TOffsetOf& OffsetOf) const {
  std::string table;
  std::string field;
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& entry = *Entry(leaf);
    if (entry.Deleted) continue;
    const std::string_view name = leaf->Name();
    if (Version == 0x100) {
      AppendLE32(table, static_cast<uint32_t>(name.size()));
      field.assign(name);
      grf_cipher::SwapNibbles(reinterpret_cast<uint8_t*>(field.data()), field.size());
      table += field;
    } else {
      // The name and its zero byte in whole blocks, plus one byte.
      const size_t coded = 8 * (name.size() / 8 + 1) + 1;
      // A 5-byte name is coded in 9 bytes, an 8-byte one in 17, so a zero always follows the name.
      // The 6 covers the two bytes before the coded name and the four after it.
      AppendLE32(table, static_cast<uint32_t>(coded + 6));
      table.append(2, '\0');  // read by nobody
      field.assign(coded, '\0');
      field.replace(0, name.size(), name);
      grf_cipher::EncodeName(reinterpret_cast<uint8_t*>(field.data()), field.size());
      table += field;
    }
    // The loader reads these four bytes as the start of the fixed fields and ignores them.
    AppendLE32(table, 0);
    AppendLE32(table, entry.CompressedSize + entry.RealSize + kV1CompressedBias);
    AppendLE32(table, entry.AlignedSize + kV1AlignedBias);
    AppendLE32(table, entry.RealSize);
    table.push_back(static_cast<char>(entry.Flags));
    // Offsets are stored relative to the header's end and must fit 32 bits there.
    AppendLE32(table, static_cast<uint32_t>(OffsetOf(entry) - kGRFHeaderSize));
  }
  return table;
}

}  // namespace vask
