#include "ui/disabled_picture.h"

namespace vask {
namespace {

// numerator / denominator rounded to nearest, ties to even.
uint8_t RoundHalfEven(uint32_t numerator, uint32_t denominator) {
  uint32_t quotient = numerator / denominator;
  const uint32_t twice_rest = 2 * (numerator % denominator);
  if (twice_rest > denominator || (twice_rest == denominator && quotient % 2 == 1)) ++quotient;
  return static_cast<uint8_t>(quotient);
}

bool IsTransparentColour(const TButtonPicture& picture, const TButtonPicture::TPixel& pixel) {
  if (!picture.TransparentColour) return false;
  const uint32_t key = *picture.TransparentColour;
  return pixel.R == ((key >> 16) & 0xFF) && pixel.G == ((key >> 8) & 0xFF) &&
         pixel.B == (key & 0xFF);
}

}  // namespace

uint8_t GreyLevel(uint8_t Red, uint8_t Green, uint8_t Blue) {
  return RoundHalfEven(30u * Red + 59u * Green + 11u * Blue, 100);
}

uint8_t HalfAlpha(uint8_t Alpha) { return RoundHalfEven(Alpha * 128u, 256); }

TButtonPicture DisabledPicture(const TButtonPicture& Normal) {
  using TKind = TButtonPicture::TKind;
  TButtonPicture out = Normal;
  // Grey: greyscale pictures already are; palette entries and true-colour
  // pixels come out the same, pixel by pixel.
  if (out.Kind != TKind::kGrey) {
    for (TButtonPicture::TPixel& p : out.Pixels) p.R = p.G = p.B = GreyLevel(p.R, p.G, p.B);
  }
  // The transparent colour is compared with the picture's own colours.
  const bool rebuilt = !Normal.HasAlpha && Normal.Kind != TKind::kTrueColour;
  for (size_t i = 0; i < out.Pixels.size(); ++i) {
    TButtonPicture::TPixel& p = out.Pixels[i];
    const bool keyed = !Normal.HasAlpha && IsTransparentColour(Normal, Normal.Pixels[i]);
    if (rebuilt) {
      // Rebuilt as true colour with alpha: half of opaque, as 127.
      p.A = keyed ? 0 : 127;
    } else {
      // With alpha (or true colour given an opaque one): halve it.
      p.A = keyed ? 0 : HalfAlpha(Normal.HasAlpha ? p.A : 255);
    }
  }
  out.Kind = TKind::kTrueColour;
  out.HasAlpha = true;
  out.TransparentColour.reset();
  return out;
}

}  // namespace vask
