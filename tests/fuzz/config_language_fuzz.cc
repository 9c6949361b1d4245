// Feeds arbitrary bytes to the configuration parser and reads everything it
// kept back through every getter; string values also go through the status
// template expansion, since language files hold those templates.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/language.h"
#include "config/modular_engine.h"
#include "config/value.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  vask::TModularEngine engine;
  const bool ok = engine.LoadFromStream(stream);
  if (!ok && (engine.Row() < 0 || static_cast<size_t>(engine.Row()) > size)) __builtin_trap();

  size_t typed = 0;
  for (int type = vask::mtConfig; type <= vask::mtuiImage; ++type) {
    typed += engine.GetByType(static_cast<vask::TModuleType>(type)).size();
  }
  if (typed != static_cast<size_t>(engine.Count())) __builtin_trap();

  for (int i = 0; i < engine.Count(); ++i) {
    const vask::TSection* section = engine.GetItem(i);
    if (section == nullptr) __builtin_trap();
    int seen = 0;
    for (const vask::TValue& value : section->Values) {
      ++seen;
      // Every stored key must be reachable through the case-folding lookup.
      if (section->Values.GetValue(value.fKey) != &value) __builtin_trap();
      (void)value.GetAsInteger();
      (void)value.GetAsBoolean();
      const std::string text = value.GetAsString();
      (void)vask::FormatLangTemplate(text, "patch.gpf");
    }
    if (seen != section->Values.Count()) __builtin_trap();
  }
  if (engine.GetItem(engine.Count()) != nullptr) __builtin_trap();
  return 0;
}
