// Version 0x200 tables: one zlib stream of records (name, sizes, flags,
// 32-bit offset) after the two sizes. Version 0x300 reads and writes the same
// way with 64-bit offsets (grf_table_v3.cc).
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/byte_order.h"
#include "platform/deflate.h"
#include "platform/inflate.h"
#include "storage/grf_format.h"
#include "storage/leaf_hasher.h"
#include "storage/storage_grf.h"
#include "storage/table_window.h"

namespace vask {

namespace grf {

std::string TableBlock(uint32_t version, const std::string& table) {
  const std::string compressed = Deflate(table);
  std::string block;
  block.reserve(TableBlockHeader(version) + compressed.size());
  if (version == kVersion3) AppendLE32(block, 0);
  AppendLE32(block, static_cast<uint32_t>(compressed.size()));
  AppendLE32(block, static_cast<uint32_t>(table.size()));
  block += compressed;
  return block;
}

}  // namespace grf

bool TStorageGRF::LoadTableV2() { return LoadCompressedTable(8, 4); }

std::string TStorageGRF::BuildTableV2(const TOffsetOf& OffsetOf) const {
  return BuildCompressedTable(OffsetOf, 4);
}

bool TStorageGRF::LoadCompressedTable(size_t BlockHeader, size_t OffsetBytes) {
  // Sizes, flags, offset.
  const size_t fields_size = 4 + 4 + 4 + 1 + OffsetBytes;
  const size_t min_record = 1 + fields_size;
  TStorageFileStream& file = *FileData;
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
  if (RealTableOffset > file_size || BlockHeader > file_size - RealTableOffset) {
    return Fail(seDataCorrupt);
  }
  // 0x300 puts a field nobody reads before the sizes.
  if (!file.SeekTo(static_cast<int64_t>(RealTableOffset + BlockHeader - 8)) ||
      !file.ReadUInt32(CompressedTableSize) || !file.ReadUInt32(RealTableSize)) {
    return LoadFailed();
  }
  if (CompressedTableSize > file_size - (RealTableOffset + BlockHeader)) {
    return Fail(seDataCorrupt);
  }
  fTableAtEnd = RealTableOffset + CompressedTableSize >= file_size;
  // Every record takes at least its zero byte and its fields.
  if (fFileCount > RealTableSize / min_record) return Fail(seDataCorrupt);

  // Records are parsed from a window as the table inflates, so the whole
  // inflated table is never held and its claimed size never allocated.
  TableWindow table(file, CompressedTableSize, RealTableSize);
  // As many records as a table of this compressed size plausibly holds (a
  // record takes more than two compressed bytes).
  TLeafHasher leaves(Files, std::min<size_t>(fFileCount, CompressedTableSize / 2 + 16));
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
    if (!table.Need(name_length + min_record)) {
      records_bad = true;
      break;
    }
    const uint8_t* record = table.data();
    const uint8_t* fields = record + name_length + 1;
    const PLeaf leaf =
        Files.NewLeaf(std::string_view(reinterpret_cast<const char*>(record), name_length));
    TGRFEntry* entry = Entry(leaf);
    entry->CompressedSize = LoadLE32(fields);
    entry->AlignedSize = LoadLE32(fields + 4);
    entry->RealSize = LoadLE32(fields + 8);
    entry->Flags = fields[12];
    const uint64_t stored_offset =
        OffsetBytes == 8 ? LoadLE64(fields + 13) : uint64_t{LoadLE32(fields + 13)};
    // An offset that runs past what 64 bits hold names no data.
    entry->Offset = stored_offset > std::numeric_limits<uint64_t>::max() - kGRFHeaderSize
                        ? std::numeric_limits<uint64_t>::max()
                        : stored_offset + kGRFHeaderSize;
    leaves.Add(leaf);
    table.Consume(name_length + min_record);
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
  fDiskTableEnd = RealTableOffset + BlockHeader + CompressedTableSize;
  return true;
}

std::string TStorageGRF::BuildCompressedTable(const TOffsetOf& OffsetOf, size_t OffsetBytes) const {
  std::string table;
  table.reserve(size_t{fFileCount} * 48);
  THashListEnumerator walk = Files.GetEnumerator();
  while (walk.MoveNext()) {
    const PLeaf leaf = walk.Current();
    const TGRFEntry& entry = *Entry(leaf);
    if (entry.Deleted) continue;
    table.append(leaf->Name());
    table.push_back('\0');
    AppendLE32(table, entry.CompressedSize);
    AppendLE32(table, entry.AlignedSize);
    AppendLE32(table, entry.RealSize);
    table.push_back(static_cast<char>(entry.Flags));
    const uint64_t offset = OffsetOf(entry) - kGRFHeaderSize;
    if (OffsetBytes == 8) {
      AppendLE64(table, offset);
    } else {
      AppendLE32(table, static_cast<uint32_t>(offset));
    }
  }
  return table;
}

}  // namespace vask
