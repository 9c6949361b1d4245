// What a GRF archive holds, read back as a fresh reader would, for tests
// that check what was written into one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vask::test {

// Makes `path` an archive of `version` holding `entries` (name -> plain
// bytes), through the storage's own writer; a test failure when it cannot.
void WriteGrf(const std::string& path, uint32_t version,
              const std::map<std::string, std::string>& entries);

// Entry name -> plain bytes of every live file entry. Records a gtest
// failure when the archive or an entry cannot be read.
using GrfContents = std::map<std::string, std::string>;
GrfContents ReadGrf(const std::string& path);

// An entry as the archive stores it, for archives whose entries may not
// inflate (compressed otherwise, enciphered by their publisher).
struct GrfStoredEntry {
  std::string stored;  // as stored (deciphered); empty for a folder record
  uint32_t real_size = 0;
  uint8_t flags = 0;
  uint64_t offset = 0;  // where it lies: not compared
  bool operator==(const GrfStoredEntry& other) const {
    return stored == other.stored && real_size == other.real_size && flags == other.flags;
  }
};
using GrfStored = std::map<std::string, GrfStoredEntry>;
// Every live entry; the archive's version in `version` when given.
GrfStored ReadGrfStored(const std::string& path, uint32_t* version = nullptr);

}  // namespace vask::test
