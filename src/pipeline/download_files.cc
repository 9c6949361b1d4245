#include "pipeline/download_files.h"

#include <array>

#include "platform/crc32.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace vask {
namespace {

constexpr size_t kBlockSize = 65536;

// The first character of `Name` as the name prefix. A character is a UTF-16
// code unit taken back to the ANSI code page, so that a double-byte first
// character is kept whole rather than cut in half.
std::string FirstCharacter(const std::u16string& wide) {
  if (wide.empty()) return {};
  std::string first = Utf16ToAnsi(wide.substr(0, 1));
  // A lone surrogate or an unmappable unit: no prefix a path could misread.
  if (first.empty() || first == "?") return "_";
  return first;
}

}  // namespace

uint32_t FileCrc32(const std::string& FileName) {
  auto file =
      FileStream::Open(FileName, FileAccess::kRead, FileShare::kRead, FileCreate::kOpenExisting);
  if (!file) return 0;
  std::array<unsigned char, kBlockSize> block;
  uint32_t crc = kCrc32Start;
  for (;;) {
    const size_t got = (*file)->Read(block.data(), block.size());
    if (got == 0) break;
    crc = Crc32(crc, block.data(), got);
  }
  return crc;
}

std::string ChecksumText(uint32_t Crc) { return HexNumber(Crc, 8); }

bool SameChecksum(uint32_t Crc, const std::string& Published) {
  return SameTextAscii(ChecksumText(Crc), Published);
}

std::string DownloadTempName(const std::string& Name) {
  const std::u16string wide = AnsiToUtf16(Name);
  uint32_t hash = 0;
  for (auto unit = wide.rbegin(); unit != wide.rend(); ++unit) {
    hash = static_cast<uint32_t>(*unit) + hash * 65599u;
  }
  return FirstCharacter(wide) + "_" + HexNumber(hash, 4) + ".tmp";
}

std::string PatchTempName(const std::string& Name, uint32_t Random) {
  return FirstCharacter(AnsiToUtf16(Name)) + "_" + HexNumber(Random, 4) + ".tmp";
}

}  // namespace vask
