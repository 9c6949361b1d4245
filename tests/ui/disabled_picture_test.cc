#include "ui/disabled_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vask {
namespace {

using TKind = TButtonPicture::TKind;
using TPixel = TButtonPicture::TPixel;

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
    EXPECT_EQ(GreyLevel(c.r, c.g, c.b), c.level) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  for (const auto& [alpha, half] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {254, 127}, {255, 128}}) {
    EXPECT_EQ(HalfAlpha(alpha), half) << int(alpha);
  }
}

struct PictureCase {
  const char* name;
  TKind kind;
  bool has_alpha;
  std::optional<uint32_t> key;
  std::vector<TPixel> in;
  std::vector<TPixel> out;
};

TEST(DisabledPictureTest, EveryKindOfPngComesOutGreyAndHalfTransparent) {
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
    EXPECT_FALSE(disabled.TransparentColour.has_value());
    ASSERT_EQ(disabled.Pixels.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      const TPixel& got = disabled.Pixels[i];
      EXPECT_EQ(got, c.out[i]) << "pixel " << i << ": " << int(got.R) << "," << int(got.G) << ","
                               << int(got.B) << "," << int(got.A);
    }
  }
}

}  // namespace
}  // namespace vask
