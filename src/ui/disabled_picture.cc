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

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

uint16_t BigEndian16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                               static_cast<unsigned char>(bytes[at + 1]));
}

// A sample of `depth` bits as the 8-bit level decoders give.
uint8_t EightBitLevel(uint16_t sample, uint8_t depth) {
  if (depth == 16) return static_cast<uint8_t>(sample >> 8);
  if (depth >= 8) return static_cast<uint8_t>(sample);
  const uint32_t top = (1u << depth) - 1;
  return static_cast<uint8_t>((sample & top) * 255u / top);
}

}  // namespace

bool ReadPngFacts(std::string_view Png, TButtonPicture& Out) {
  using TKind = TButtonPicture::TKind;
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (Png.size() < 8 + 8 + 13 || Png.substr(0, 8) != kSignature) return false;
  if (Png.substr(12, 4) != "IHDR" || BigEndian32(Png, 8) < 13) return false;
  const auto depth = static_cast<uint8_t>(Png[24]);
  const auto colour_type = static_cast<uint8_t>(Png[25]);
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  switch (colour_type) {
    case 0: Out.Kind = TKind::kGrey, Out.HasAlpha = false; break;
    case 4: Out.Kind = TKind::kGrey, Out.HasAlpha = true; break;
    case 2: Out.Kind = TKind::kTrueColour, Out.HasAlpha = false; break;
    case 6: Out.Kind = TKind::kTrueColour, Out.HasAlpha = true; break;
    case 3: Out.Kind = TKind::kPalette, Out.HasAlpha = false; break;
    default: return false;
  }
  Out.TransparentColour.reset();

  std::string_view palette;
  bool transparency_read = false;  // a file has one tRNS; later ones are ignored
  size_t at = 8;
  while (at + 12 <= Png.size()) {
    const uint32_t length = BigEndian32(Png, at);
    const std::string_view type = Png.substr(at + 4, 4);
    if (length > Png.size() - at - 12) break;  // a cut chunk ends the walk
    const std::string_view data = Png.substr(at + 8, length);
    if (type == "PLTE") palette = data;
    if (type == "IDAT" || type == "IEND") break;  // tRNS comes before the pixels
    if (type == "tRNS" && !transparency_read) {
      transparency_read = true;
      if (colour_type == 0 && data.size() >= 2) {
        const uint32_t level = EightBitLevel(BigEndian16(data, 0), depth);
        Out.TransparentColour = level << 16 | level << 8 | level;
      } else if (colour_type == 2 && data.size() >= 6) {
        Out.TransparentColour =
            static_cast<uint32_t>(EightBitLevel(BigEndian16(data, 0), depth)) << 16 |
            static_cast<uint32_t>(EightBitLevel(BigEndian16(data, 2), depth)) << 8 |
            EightBitLevel(BigEndian16(data, 4), depth);
      } else if (colour_type == 3) {
        // One fully transparent entry and the rest opaque is a single
        // transparent colour; anything else is an alpha per entry.
        size_t clear = data.size();
        bool partial = false;
        for (size_t i = 0; i < data.size(); ++i) {
          const auto alpha = static_cast<unsigned char>(data[i]);
          if (alpha == 0 && clear == data.size()) {
            clear = i;
          } else if (alpha != 255) {
            partial = true;
          }
        }
        if (partial) {
          Out.HasAlpha = true;
        } else if (clear < data.size() && 3 * clear + 2 < palette.size()) {
          Out.TransparentColour =
              static_cast<uint32_t>(static_cast<unsigned char>(palette[3 * clear])) << 16 |
              static_cast<uint32_t>(static_cast<unsigned char>(palette[3 * clear + 1])) << 8 |
              static_cast<unsigned char>(palette[3 * clear + 2]);
        }
      }
    }
    at += 12 + length;
  }
  return true;
}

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
