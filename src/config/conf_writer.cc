#include "config/conf_writer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/byte_order.h"
#include "platform/deflate.h"

namespace vask {

namespace {

constexpr uint32_t kHeaderSize = 18;
constexpr uint32_t kPositionBase = 6;  // member positions count from after magic and version

}  // namespace

void ConfArchiveWriter::Add(const std::string& name, std::string bytes) {
  std::string member_name = name;
  std::replace(member_name.begin(), member_name.end(), '\\', '/');
  members_.push_back({std::move(member_name), std::move(bytes)});
}

Status ConfArchiveWriter::WriteTo(Stream& out) const {
  std::string table;
  uint64_t offset = kHeaderSize;
  if (!out.SetPosition(0) || !out.WriteAll(std::string(kHeaderSize, '\0'))) {
    return Status::Error("cannot write the archive header");
  }
  for (const Member& member : members_) {
    if (member.name.size() > 255) {
      return Status::Error("member name is longer than 255 bytes: " + member.name);
    }
    if (member.bytes.size() > UINT32_MAX) {
      return Status::Error("member is larger than 4 GiB: " + member.name);
    }
    const std::string packed = Deflate(member.bytes);
    if (offset + packed.size() > UINT32_MAX) {
      return Status::Error("archive would be larger than 4 GiB at " + member.name);
    }
    if (!out.WriteAll(packed)) return Status::Error("cannot write member " + member.name);

    table.push_back(static_cast<char>(member.name.size()));
    table += member.name;
    AppendLE32(table, static_cast<uint32_t>(packed.size()));
    AppendLE32(table, static_cast<uint32_t>(member.bytes.size()));
    AppendLE32(table, static_cast<uint32_t>(offset - kPositionBase));
    offset += packed.size();
  }

  const std::string packed_table = Deflate(table);
  if (offset + packed_table.size() > UINT32_MAX || members_.size() > INT32_MAX) {
    return Status::Error("archive would be larger than 4 GiB");
  }
  if (!out.WriteAll(packed_table)) return Status::Error("cannot write the member table");
  const uint64_t end = offset + packed_table.size();
  if (out.Size() != static_cast<int64_t>(end) && !out.SetSize(static_cast<int64_t>(end))) {
    return Status::Error("cannot cut the stream to the archive's size");
  }

  std::string header("ELY\0", 4);
  AppendLE16(header, 1);
  AppendLE32(header, static_cast<uint32_t>(members_.size()));
  AppendLE32(header, static_cast<uint32_t>(packed_table.size()));
  AppendLE32(header, static_cast<uint32_t>(offset));
  if (!out.SetPosition(0) || !out.WriteAll(header) || !out.SetPosition(static_cast<int64_t>(end))) {
    return Status::Error("cannot write the archive header");
  }
  return Status::Ok();
}

}  // namespace vask
