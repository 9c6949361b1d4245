// Feeds arbitrary bytes to the reader of what a PNG says about itself (a
// button picture from the skin archive). A file is either refused or read
// into one of the known kinds, and a transparent colour is only ever set
// for a picture without an alpha channel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/disabled_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::TButtonPicture facts;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!vask::ReadPngFacts(bytes, facts)) return 0;
  using TKind = vask::TButtonPicture::TKind;
  if (facts.Kind != TKind::kGrey && facts.Kind != TKind::kPalette &&
      facts.Kind != TKind::kTrueColour) {
    __builtin_trap();
  }
  if (facts.TransparentColour && (facts.HasAlpha || *facts.TransparentColour > 0xFFFFFF)) {
    __builtin_trap();
  }
  return 0;
}
