// Version 0x300 tables, for archives past 4 GiB: the 0x200 records with
// 64-bit offsets, a field of 4 zero bytes before the block's sizes, and in
// the header a 64-bit table offset and a plain entry count.
#include <string>

#include "platform/byte_order.h"
#include "storage/grf_format.h"
#include "storage/storage_grf.h"

namespace vask {

namespace grf {

std::string TableFields(uint32_t version, uint64_t table_offset, uint32_t count) {
  std::string fields;
  if (version == kVersion3) {
    AppendLE64(fields, table_offset);
    AppendLE32(fields, count);
  } else {
    AppendLE32(fields, static_cast<uint32_t>(table_offset));
    AppendLE32(fields, 0);  // seeds
    AppendLE32(fields, count + kCountBias);
  }
  return fields;
}

}  // namespace grf

bool TStorageGRF::LoadTableV3() { return LoadCompressedTable(12, 8); }

std::string TStorageGRF::BuildTableV3(const TOffsetOf& OffsetOf) const {
  return BuildCompressedTable(OffsetOf, 8);
}

}  // namespace vask
