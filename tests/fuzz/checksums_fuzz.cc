// Arbitrary bytes as the operator's checksum file: it yields at most one
// checksum a line, and whatever bytes a name holds, the line sha256sum would
// write for it reads back as that name's checksum, also after the arbitrary
// lines (a later line for a name overrides an earlier one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/checksums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vask::TChecksums sums = vask::TChecksums::Parse(text);
  if (sums.size() > static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1) {
    __builtin_trap();
  }

  // The input as a name; sha256sum writes names as given, and "./x" is x.
  const std::string name(text);
  if (name.empty() || name.starts_with("./")) return 0;
  const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string line = vask::ChecksumLine(digest, name);
  for (const std::string& file : {line, std::string(text) + "\n" + line}) {
    const std::optional<std::string> found = vask::TChecksums::Parse(file).Find(name);
    if (!found || *found != digest) __builtin_trap();
  }
  return 0;
}
