/*
 * Wraps process start and folder creation, and converts old status bytes, delimited text and byte
 * counts, each routine working on its arguments alone without calling the others.
 */
#include "startup/shared.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vask {

void LaunchProcess(const std::string& CommandLine, bool Wait) {
  (void)StartProcess(CommandLine, Wait);
}

void EnsureFileFolder(const std::string& Path) {
  std::string path = Path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // The last separator stays in the folder part: "data/a.bin" becomes "data\a.bin" and gives
  // "data\". A bare file name has no folder to create.
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return;
  CreateDirectories(path.substr(0, last + 1));
}

bool ImportOldStatusFile(const std::string& FileName, uint32_t& PatchID) {
  if (!FileExists(FileName)) return false;
  auto file = FileStream::OpenRead(FileName);
  if (!file) return false;
  char magic[3];
  if (!(*file)->ReadExact(magic, sizeof magic) || magic[0] != 'A' || magic[1] != 'C' ||
      magic[2] != 'E') {
    return false;
  }
  unsigned char number[4];
  // The position is absolute, so the bytes between the magic and the number are skipped unread.
  // PatchID is assigned only once all four bytes have arrived.
  if (!(*file)->SetPosition(11) || !(*file)->ReadExact(number, sizeof number)) return false;
  PatchID = static_cast<uint32_t>(number[0]) | static_cast<uint32_t>(number[1]) << 8 |
            static_cast<uint32_t>(number[2]) << 16 | static_cast<uint32_t>(number[3]) << 24;
  return true;
}

void SplitByChar(char Separator, const std::string& Text, std::vector<std::string>& List,
                 uint16_t Limit) {
  if (Text.empty()) return;
  size_t start = 0;
  size_t added = 0;
  // One part is held back for the rest of the text: "a,b,c" with limit 2 gives "a" and "b,c", and
  // limit 1 skips the loop. A trailing separator yields an empty last part.
  while (Limit == 0 || added + 1 != Limit) {
    const size_t found = Text.find(Separator, start);
    if (found == std::string::npos) break;
    List.push_back(Text.substr(start, found - start));
    ++added;
    start = found + 1;
  }
  List.push_back(Text.substr(start));
}

std::string FormatByteSize(uint32_t Value) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  uint32_t number = Value;
  unsigned unit = 0;
  // Division drops the remainder, so 1536 gives "1 KiB". The largest input, 4294967295, goes
  // through 4194303 and 4095 to "3 GiB".
  while (number / 1024 != 0 && unit < 4) {
    number /= 1024;
    ++unit;
  }
  return std::to_string(number) + " " + kUnits[unit];
}

}  // namespace vask
