// Arbitrary bytes as a tagged file: load it; a refused file leaves an empty
// tree, and every tree that loads saves, loads again and saves to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/stream.h"
#include "state/tagged_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  vask::TNBTClass nbt;
  if (!nbt.LoadFromStream(source)) {
    if (nbt.Loaded() || !nbt.Root().List.empty() || nbt.LastError().empty()) __builtin_trap();
    return 0;
  }
  vask::MemoryStream saved;
  if (!nbt.SaveToStream(saved)) __builtin_trap();
  saved.SetPosition(0);
  vask::TNBTClass again;
  if (!again.LoadFromStream(saved)) __builtin_trap();
  vask::MemoryStream resaved;
  if (!again.SaveToStream(resaved) || resaved.data() != saved.data()) __builtin_trap();
  return 0;
}
