// Arbitrary bytes as the remote configuration file: load it and read every
// value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/remote_options.h"
#include "platform/stream.h"

// Load's outcome is not checked, so the getters below must also cope with text that is no
// configuration at all, empty input included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream text(std::string(reinterpret_cast<const char*>(data), size));
  vask::TRemoteOptions options(text);
  options.Load();
  if (options.Stars.size() != options.StarCount()) __builtin_trap();
  // Both ends count as valid: 20 and 100 pass, 19 and 101 trap.
  if (options.FragmentLimit() < 20 || options.FragmentLimit() > 100) __builtin_trap();
  size_t total =
      options.FileURl().size() + options.Policy_Msg().size() + options.ClientSum().size() +
      options.PatcherSum().size() + options.ClientPath().size() + options.PatcherPath().size() +
      options.PatchList().size() + (options.Allow() ? 1 : 0) + (options.ForceStart() ? 1 : 0);
  for (const vask::TStar& star : options.Stars) {
    total += star.Sum.size() + star.Name.size() + star.Path.size();
  }
  // Section and key names found in the text go back in as lookups, so odd spellings reach
  // ReadString too.
  std::vector<std::string> names;
  options.ReadSections(names);
  for (const std::string& section : names) {
    std::vector<std::string> keys;
    options.ReadSection(section, keys);
    for (const std::string& key : keys) total += options.ReadString(section, key, "").size();
  }
  // Comparing the sum uses the lengths gathered above; for real inputs the result is 0.
  return total == SIZE_MAX ? 1 : 0;
}
