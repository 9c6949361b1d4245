// Feeds arbitrary bytes to the RGZ reader as a patch. A patch is either
// refused before anything is handed over, or every record handed over has a
// name without zero bytes and a stream exactly as long as its size; the
// temporary content file never stays behind, and the content never grows
// beyond the cap.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_rgz.h"

namespace {

constexpr uint64_t kCap = 1 << 20;

// A folder of this run's own for the temporary content file, removed at
// exit; in memory where the system offers a folder there, since every input
// writes and deletes the file.
struct ScratchFolder {
  ScratchFolder() {
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    folder = (base / "vask-rgz-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) __builtin_trap();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

const std::string& PatchPath() {
  static const ScratchFolder scratch;
  static const std::string path = scratch.folder + "/patch.rgz";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vask::TStorageRGZ rgz;
  rgz.SetMaxContentSize(kCap);
  if (!rgz.OpenStream(std::make_unique<vask::MemoryStream>(bytes), PatchPath())) __builtin_trap();
  // The check never reads beyond the first ten bytes nor fails loudly.
  vask::MemoryStream probe(bytes);
  (void)rgz.CheckHeader(probe, probe.Size());

  uint32_t files = 0;
  uint64_t handed_bytes = 0;
  const bool walked = rgz.ExtractRecords([&](vask::TRGZRecordType type, std::string_view name,
                                             uint32_t record_size, vask::Stream& stream) {
    if (name.find('\0') != std::string_view::npos || name.data()[name.size()] != '\0') {
      __builtin_trap();
    }
    if (stream.Position() != 0 || stream.Size() != int64_t{record_size}) __builtin_trap();
    if (type == vask::TRGZRecordType::kFolder) {
      if (record_size != 0) __builtin_trap();
      return true;
    }
    if (type != vask::TRGZRecordType::kFile || name.empty()) __builtin_trap();
    std::string contents;
    if (!stream.ReadRest(contents) || contents.size() != record_size) __builtin_trap();
    ++files;
    handed_bytes += record_size;
    return true;
  });
  if (vask::FileExists(PatchPath() + ".temp")) __builtin_trap();
  if (!walked) {
    if (files != 0 || rgz.LastError() == vask::seSuccess || rgz.ErrorText().empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (rgz.LastError() != vask::seSuccess || files != rgz.FileCount() || handed_bytes > kCap) {
    __builtin_trap();
  }
  return 0;
}
