// The disabled look of a button whose normal picture is a PNG: grey, then
// half transparent. The pixel arithmetic is kept here, apart from the
// toolkit, so that every front end derives exactly the same picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vask {

// round(0.30 red + 0.59 green + 0.11 blue), ties to even; exact.
uint8_t GreyLevel(uint8_t Red, uint8_t Green, uint8_t Blue);
// round(alpha * 128 / 256), ties to even: 255 gives 128, 1 gives 0, 3 gives 2.
uint8_t HalfAlpha(uint8_t Alpha);

// A decoded PNG as the button keeps it: 8-bit red, green, blue and alpha
// per pixel, row by row, and what the file said about itself.
struct TButtonPicture {
  enum class TKind : uint8_t { kGrey, kPalette, kTrueColour };
  TKind Kind = TKind::kTrueColour;
  bool HasAlpha = false;  // the file carries an alpha channel
  // The single transparent colour of a picture without alpha (tRNS), as
  // red, green, blue.
  std::optional<uint32_t> TransparentColour;
  struct TPixel {
    uint8_t R = 0, G = 0, B = 0, A = 255;
    bool operator==(const TPixel&) const = default;
  };
  std::vector<TPixel> Pixels;
};

// Reads what a PNG file says about itself (colour type, alpha channel, a
// single transparent colour) into `Out`, leaving its pixels alone: decoders
// hand out pixels, not these facts. False when `Png` is not a PNG file.
bool ReadPngFacts(std::string_view Png, TButtonPicture& Out);

// The disabled picture derived from a PNG button picture.
TButtonPicture DisabledPicture(const TButtonPicture& Normal);

}  // namespace vask
