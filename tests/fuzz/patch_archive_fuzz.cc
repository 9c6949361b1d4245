// Feeds arbitrary bytes to the patch-archive reader: open, list, walk every
// entry and inflate it. Whatever the bytes claim, the reader must neither
// crash nor allocate beyond what they hold, and the listing and the walk
// must agree. Every name is also put through the patch-name check, and the
// patch's integrity lines (data.integrity) are checked against its entries.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "storage/patch_integrity.h"
#include "storage/patch_names.h"
#include "storage/storage_vask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::TStorageVask patch;
  auto bytes =
      std::make_unique<vask::MemoryStream>(std::string(reinterpret_cast<const char*>(data), size));
  if (!patch.OpenStream(std::move(bytes), "fuzz")) return 0;
  (void)vask::PatchNameProblem(patch.TargetFile());

  struct Listed {
    std::string name;
    vask::TVaskFileFlag mode;
    uint32_t compressed;
  };
  std::vector<Listed> listed;
  bool has_list = false;
  if (!patch.ListEntries([&listed, &has_list](const vask::TStorageVask::TEntryInfo& entry) {
        listed.push_back({std::string(entry.Name), entry.Mode, entry.CompressedSize});
        has_list = has_list || (entry.Name == vask::kIntegrityEntry && entry.Mode == vask::ftAdd);
        return true;
      })) {
    __builtin_trap();  // it opened, so it can be walked
  }
  if (listed.size() != patch.FileCount()) __builtin_trap();

  size_t index = 0;
  std::string plain;
  patch.ExtractAll([&](std::string_view name, uint32_t real_size, vask::TVaskFileFlag mode,
                       bool raw, vask::Stream& stored) {
    if (!raw || index >= listed.size()) __builtin_trap();
    const Listed& expected = listed[index++];
    if (name != expected.name || mode != expected.mode) __builtin_trap();
    (void)vask::PatchNameProblem(name);
    if (mode != vask::ftAdd) {
      if (stored.Size() != 0 || real_size != 0) __builtin_trap();
      return true;
    }
    if (static_cast<uint64_t>(stored.Size()) != expected.compressed) __builtin_trap();
    // Inflate into what the entry claims, but never more than zlib can make
    // of the bytes that are really there.
    std::string compressed;
    if (!stored.ReadRest(compressed)) __builtin_trap();
    const uint64_t bound = uint64_t{compressed.size()} * 1032 + 64;
    plain.resize(static_cast<size_t>(std::min<uint64_t>(real_size, bound)));
    uLongf length = static_cast<uLongf>(plain.size());
    (void)uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                     reinterpret_cast<const Bytef*>(compressed.data()),
                     static_cast<uLong>(compressed.size()));
    return true;
  });
  if (patch.LastError() == vask::seSuccess && index != listed.size()) __builtin_trap();

  // Whatever the list says, checking it ends in an answer, and a patch
  // without a list passes.
  const vask::TIntegrityResult integrity = vask::CheckIntegrity(patch);
  if (!integrity.ok() && integrity.Detail.empty()) __builtin_trap();
  if (!has_list && !integrity.ok()) __builtin_trap();
  return 0;
}
