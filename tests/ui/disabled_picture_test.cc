/*
 * Checks how a button's picture is turned into its disabled look, and how the facts that decide
 * this are read from a PNG. GreyLevel and HalfAlpha give the arithmetic for one pixel, and
 * DisabledPicture applies it according to the picture's kind, alpha and single transparent colour.
 * ReadPngFacts fills in those same three fields from the bytes of a file. Its tests build tiny
 * PNGs chunk by chunk with Chunk and Png, so no image library is involved.
 */
#include "ui/disabled_picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vask {
namespace {

using TKind = TButtonPicture::TKind;
using TPixel = TButtonPicture::TPixel;

// The level is 0.30 red + 0.59 green + 0.11 blue, and a result halfway between two numbers goes to
// the even one: 1.5 becomes 2, 4.5 becomes 4, 124.5 becomes 124. Halving alpha follows the same
// rule: 3 gives 1.5 and so 2, 5 gives 2.5 and so 2, 255 gives 127.5 and so 128.
TEST(DisabledPictureTest, GreyAndHalfAlphaRoundTiesToEven) {
  struct Grey {
    uint8_t r, g, b, level;
  };
  for (const Grey& c : std::vector<Grey>{{0, 0, 0, 0},
                                         {255, 255, 255, 255},
                                         {5, 0, 0, 2},   // 1.5
                                         {15, 0, 0, 4},  // 4.5
                                         {0, 100, 0, 59},
                                         {10, 10, 10, 10},
                                         {200, 100, 50, 124}}) {  // 60 + 59 + 5.5 = 124.5
    // Without the casts a uint8_t would be printed as a character.
    EXPECT_EQ(GreyLevel(c.r, c.g, c.b), c.level) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  for (const auto& [alpha, half] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {254, 127}, {255, 128}}) {
    EXPECT_EQ(HalfAlpha(alpha), half) << int(alpha);
  }
}

// The key is the one fully transparent colour as 0xRRGGBB, or nothing. Both pixel lists are in
// red, green, blue, alpha order.
struct PictureCase {
  const char* name;
  TKind kind;
  bool has_alpha;
  std::optional<uint32_t> key;
  std::vector<TPixel> in;
  std::vector<TPixel> out;
};

TEST(DisabledPictureTest, EveryKindOfPngComesOutGreyAndHalfTransparent) {
  // Pixels of the key colour end with alpha 0. Other opaque pixels get 128 in true colour, which
  // is 255 halved and rounded to even, but 127 where a grey or palette picture without alpha is
  // rebuilt. With alpha, each pixel's own value is halved: 200 gives 100.
  const std::vector<PictureCase> cases = {
      {"TrueColourWithAlpha",
       TKind::kTrueColour,
       true,
       std::nullopt,
       {{200, 100, 50, 255}, {0, 0, 0, 3}},
       {{124, 124, 124, 128}, {0, 0, 0, 2}}},
      {"TrueColourWithoutAlphaIsMadeOpaqueFirst",
       TKind::kTrueColour,
       false,
       0xFF00FFu,
       {{255, 0, 255, 255}, {10, 10, 10, 255}},
       {{GreyLevel(255, 0, 255), GreyLevel(255, 0, 255), GreyLevel(255, 0, 255), 0},
        {10, 10, 10, 128}}},
      {"GreyWithoutAlphaIsRebuiltAt127",
       TKind::kGrey,
       false,
       0x101010u,
       {{16, 16, 16, 255}, {40, 40, 40, 255}},
       {{16, 16, 16, 0}, {40, 40, 40, 127}}},
      {"PaletteWithoutAlphaIsGreyedAndRebuilt",
       TKind::kPalette,
       false,
       std::nullopt,
       {{15, 0, 0, 255}},
       {{4, 4, 4, 127}}},
      {"GreyWithAlphaKeepsItsLevels",
       TKind::kGrey,
       true,
       std::nullopt,
       {{77, 77, 77, 200}},
       {{77, 77, 77, 100}}},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TButtonPicture picture;
    picture.Kind = c.kind;
    picture.HasAlpha = c.has_alpha;
    picture.TransparentColour = c.key;
    picture.Pixels = c.in;
    const TButtonPicture disabled = DisabledPicture(picture);
    EXPECT_TRUE(disabled.HasAlpha);
    // The key has been turned into alpha 0 on its pixels, so it must not remain as a second source
    // of transparency.
    EXPECT_FALSE(disabled.TransparentColour.has_value());
    // The loop below indexes both lists, so a wrong size has to end the test here.
    ASSERT_EQ(disabled.Pixels.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      const TPixel& got = disabled.Pixels[i];
      EXPECT_EQ(got, c.out[i]) << "pixel " << i << ": " << int(got.R) << "," << int(got.G) << ","
                               << int(got.B) << "," << int(got.A);
    }
  }
}

// A PNG of chunks only (the reader needs no pixels and checks no CRC).
std::string Chunk(const std::string& type, const std::string& data) {
  std::string out;
  // The length counts the data alone and goes high byte first: six bytes of data give 00 00 00 06.
  // The four zeros at the end fill the place of the CRC.
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(data.size() >> shift & 0xFF);
  return out + type + data + std::string(4, '\0');
}

// A picture of one by one pixel. The header's 13 bytes are width, height, depth, colour type and
// three zeros for compression, filter and interlace. The given chunks go between header and pixel
// data, where a palette and its transparency belong.
std::string Png(uint8_t depth, uint8_t colour_type, const std::string& chunks) {
  const std::string header = std::string("\0\0\0\x01\0\0\0\x01", 8) + static_cast<char>(depth) +
                             static_cast<char>(colour_type) + std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + chunks + Chunk("IDAT", "") +
         Chunk("IEND", "");
}

TEST(PngFactsTest, KindAlphaAndTheSingleTransparentColour) {
  struct Case {
    const char* name;
    std::string png;
    TKind kind;
    bool alpha;
    std::optional<uint32_t> transparent;
  };
  // Two entries, 0x102030 and 0x405060.
  const std::string palette = Chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
  // Keys are brought to eight bits: the 16-bit ABCD becomes AB, and the 4-bit 5 becomes 5 * 17 =
  // 0x55. In a palette, alphas FF 00 leave just the second entry clear, so its colour 0x405060 is
  // the key. An alpha of 80 is neither clear nor opaque, so the picture counts as one with alpha.
  const Case cases[] = {
      {"grey", Png(8, 0, ""), TKind::kGrey, false, std::nullopt},
      {"grey alpha", Png(8, 4, ""), TKind::kGrey, true, std::nullopt},
      {"grey key 16 bit", Png(16, 0, Chunk("tRNS", std::string("\xAB\xCD", 2))), TKind::kGrey,
       false, 0xABABAB},
      {"grey key 4 bit", Png(4, 0, Chunk("tRNS", std::string("\0\x05", 2))), TKind::kGrey, false,
       0x555555},
      {"true colour key", Png(8, 2, Chunk("tRNS", std::string("\0\x01\0\x02\0\x03", 6))),
       TKind::kTrueColour, false, 0x010203},
      {"true colour alpha", Png(8, 6, ""), TKind::kTrueColour, true, std::nullopt},
      {"palette one clear entry", Png(8, 3, palette + Chunk("tRNS", std::string("\xFF\0", 2))),
       TKind::kPalette, false, 0x405060},
      {"palette partial alpha", Png(8, 3, palette + Chunk("tRNS", std::string("\x80", 1))),
       TKind::kPalette, true, std::nullopt},
      // After the pixels it is no longer the picture's transparency.
      {"key after data", Png(8, 2, "") + Chunk("tRNS", std::string(6, '\x01')), TKind::kTrueColour,
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    TButtonPicture facts;
    ASSERT_TRUE(ReadPngFacts(c.png, facts)) << c.name;
    EXPECT_EQ(facts.Kind, c.kind) << c.name;
    EXPECT_EQ(facts.HasAlpha, c.alpha) << c.name;
    EXPECT_EQ(facts.TransparentColour, c.transparent) << c.name;
  }
}

TEST(PngFactsTest, RefusesWhatIsNotAPng) {
  TButtonPicture facts;
  EXPECT_FALSE(ReadPngFacts("", facts));
  EXPECT_FALSE(ReadPngFacts("GIF89a and more bytes than a header holds", facts));
  EXPECT_FALSE(ReadPngFacts(Png(8, 5, ""), facts));  // no such colour type
  EXPECT_FALSE(ReadPngFacts(Png(0, 0, Chunk("tRNS", std::string(2, '\x01'))), facts));  // nor depth
  // A chunk that claims more bytes than there are ends the walk safely.
  std::string cut = Png(8, 2, "");
  // 33 bytes are the signature (8) and the whole header chunk (25). The 9 after them are a length,
  // a type and a single byte of data. Byte 36 is the low byte of that length, so the chunk now
  // claims 127 bytes where one is left.
  cut = cut.substr(0, 33) + Chunk("tRNS", std::string(6, '\x01')).substr(0, 9);
  cut[36] = '\x7F';
  EXPECT_TRUE(ReadPngFacts(cut, facts));
  EXPECT_FALSE(facts.TransparentColour);
}

}  // namespace
}  // namespace vask
