// Arbitrary bytes as a Windows program and as an icon file, as vaskpack
// embed reads them. A program that parses is written out again and reads
// back with the same resources, also after branding; whatever is refused
// says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pe_resources.h"

namespace {

using vask::pack::PeFile;
using vask::pack::ResourceEntry;

bool SameEntries(const PeFile& a, const PeFile& b) {
  if (a.resources().size() != b.resources().size()) return false;
  for (const ResourceEntry& entry : a.resources()) {
    const ResourceEntry* other = b.FindResource(entry.type, entry.name, entry.language);
    if (other == nullptr || other->data != entry.data) return false;
  }
  return true;
}

void Program(const std::string& bytes) {
  if (!vask::pack::LooksLikePe(bytes)) return;
  vask::Result<PeFile> pe = PeFile::Parse(bytes);
  if (!pe) {
    if (pe.message().empty()) __builtin_trap();
    return;
  }
  const vask::Result<std::string> written = pe->Write();
  if (!written) {
    if (written.message().empty()) __builtin_trap();
    return;
  }
  const vask::Result<PeFile> again = PeFile::Parse(*written);
  if (!again || !SameEntries(*pe, *again)) __builtin_trap();

  // Branded as an operator would: the version strings and a one-image icon.
  vask::pack::VersionStrings strings;
  strings.product_name = u"Mein Server";
  strings.file_description = u"Patcher f\u00fcr Mein Server";
  if (!vask::pack::SetVersionStrings(*pe, strings).ok()) return;
  vask::pack::IconImage image;
  image.width = image.height = 16;
  image.planes = 1;
  image.bit_count = 32;
  image.data = "not really a picture";
  if (!vask::pack::ReplaceIcon(*pe, {image}).ok()) return;
  const vask::Result<std::string> branded = pe->Write();
  if (!branded) return;
  const vask::Result<PeFile> read = PeFile::Parse(*branded);
  if (!read || !SameEntries(*pe, *read)) __builtin_trap();
}

void Icon(const std::string& bytes) {
  const auto images = vask::pack::ParseIcoFile(bytes);
  if (!images && images.message().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Program(bytes);
  Icon(bytes);
  return 0;
}
