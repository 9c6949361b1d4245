// Arbitrary bytes as a client manifest: what reads writes back as a text that
// reads back as the same manifest and writes the same bytes again; what is
// refused says on which line and why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/manifest.h"

namespace {

// The manifest in the writer's order, which Parse does not impose.
vask::TClientManifest Sorted(vask::TClientManifest manifest) {
  const auto by_name = [](const auto& a, const auto& b) { return a.Name < b.Name; };
  std::sort(manifest.Files.begin(), manifest.Files.end(), by_name);
  std::sort(manifest.Archives.begin(), manifest.Archives.end(), by_name);
  for (vask::TManifestArchive& archive : manifest.Archives) {
    std::sort(archive.Entries.begin(), archive.Entries.end(), by_name);
  }
  return manifest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vask::Result<vask::TClientManifest> read = vask::TClientManifest::Parse(text);
  if (!read) {
    if (!read.message().starts_with("line ") || read.message().find(": ") == std::string::npos) {
      __builtin_trap();
    }
    return 0;
  }
  const std::string written = read->Write();
  const vask::Result<vask::TClientManifest> again = vask::TClientManifest::Parse(written);
  if (!again || !(*again == Sorted(*read)) || again->Write() != written) __builtin_trap();
  return 0;
}
