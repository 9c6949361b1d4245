// Arbitrary bytes as a configuration archive: load it, then read every
// member the table names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/conf_stream.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream archive(std::string(reinterpret_cast<const char*>(data), size));
  vask::TConfStream conf;
  // Names the table holds are always members; keep the loose-file lookup of
  // a name the lookup cannot match (one with "\") away from real files.
  conf.DebugPath = "/nonexistent-vask-fuzz/";
  if (!conf.Load(archive)) return 0;
  for (const vask::TConfFile& file : conf.Files()) {
    vask::MemoryStream out;
    if (conf.Get(file.Name, out) && out.Position() != 0) __builtin_trap();
  }
  return 0;
}
