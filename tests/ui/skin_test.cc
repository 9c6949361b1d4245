// What the sections ask of the window and its controls, as every front end
// reads it: the defaults a missing or zero key gives, the alignment and
// border words, and picture file names.
#include "ui/skin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/modular_engine.h"
#include "platform/stream.h"

namespace vask {
namespace {

class SkinTest : public testing::Test {
 protected:
  // The last section of `config`, parsed on its own.
  const TSection& Parse(const std::string& config) {
    MemoryStream text(config);
    parsers_.push_back(std::make_unique<TModularEngine>());
    TModularEngine& parser = *parsers_.back();
    EXPECT_TRUE(parser.LoadFromStream(text)) << config;
    // Indexing from the end means `config` must hold at least one section: with none, the index
    // would be -1.
    return *parser.Items(parser.Count() - 1);
  }

  // Parse returns a reference to a section that its parser handed out, so the parsers are kept
  // until the test ends.
  std::vector<std::unique_ptr<TModularEngine>> parsers_;
};

TEST_F(SkinTest, LabelsGetTheirDefaultsAndAlignments) {
  struct Case {
    const char* keys;
    int height;
    int font_size;
    TLabelAlignment alignment;
  };
  // The first row names the constants while later rows spell out 13 and 8, so changing a default
  // needs both edited. Alignment words match in any case ('Right', 'LEFT'), and an unknown word
  // such as 'justify' falls back to centre.
  const Case cases[] = {
      {"", TLabelSettings::kDefaultHeight, TLabelSettings::kDefaultFontSize,
       TLabelAlignment::kCenter},
      {"Height = 0 FontSize = 0 Alignment = 'Right'", 13, 8, TLabelAlignment::kRight},
      {"Height = 20 FontSize = 11 Alignment = 'LEFT'", 20, 11, TLabelAlignment::kLeft},
      {"Alignment = 'justify'", 13, 8, TLabelAlignment::kCenter},
      // The size is a 16-bit field: 65536 wraps to 0, which is the default.
      {"FontSize = 65536", 13, 8, TLabelAlignment::kCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const TLabelSettings settings =
        LabelSettingsOf(Parse(std::string("[Label:Status]\n") + c.keys + "\n"));
    EXPECT_EQ(settings.Height, c.height);
    EXPECT_EQ(settings.FontSize, c.font_size);
    EXPECT_EQ(settings.Alignment, c.alignment);
  }
}

TEST_F(SkinTest, ProgressBarsUsePicturesOnlyWithAFrontPicture) {
  EXPECT_TRUE(
      ProgressBarSettingsOf(Parse("[ProgressBar:Bar]\nFrontImage = 'f.png'\n")).PictureMode);
  // A name made of blanks counts as no picture, so the bar falls back to colours.
  EXPECT_FALSE(ProgressBarSettingsOf(Parse("[ProgressBar:Bar]\nFrontImage = '  '\n")).PictureMode);
  // Four different numbers expose a swapped pair: the End keys land in the Stop fields, and the
  // Front keys in the BarColor fields.
  const TProgressBarSettings colours = ProgressBarSettingsOf(
      Parse("[ProgressBar:Bar]\nBackColorStart = 1 BackColorEnd = 2 FrontColorStart = 3 "
            "FrontColorEnd = 4\n"));
  EXPECT_EQ(colours.BackColor, 1);
  EXPECT_EQ(colours.BackColorStop, 2);
  EXPECT_EQ(colours.BarColor, 3);
  EXPECT_EQ(colours.BarColorStop, 4);
}

TEST_F(SkinTest, NoticeBoxAddressesAreJoinedToTheRootUnlessAbsolute) {
  EXPECT_EQ(
      NoticeBoxSettingsOf(Parse("[NoticeBox:News]\nURL = 'news/index.html'\n"), "http://h/").URL,
      "http://h/news/index.html");
  EXPECT_EQ(
      NoticeBoxSettingsOf(Parse("[NoticeBox:News]\nURL = 'file://c/n.html'\n"), "http://h/").URL,
      "file://c/n.html");
}

TEST(SkinWordsTest, BorderStylesAndPictureExtensions) {
  EXPECT_EQ(BorderStyleOf("none"), TBorderStyle::kNone);
  EXPECT_EQ(BorderStyleOf("sizeable"), TBorderStyle::kSizeable);
  // Border words are case-sensitive, unlike alignment words: "None" and "Sizeable" miss and give a
  // single border, as an empty word does.
  for (const char* single : {"single", "None", "", "Sizeable"}) {
    EXPECT_EQ(BorderStyleOf(single), TBorderStyle::kSingle) << single;
  }
  EXPECT_EQ(PictureExtension("images/Start.PNG"), ".png");
  // A dot in a folder name is no extension.
  EXPECT_EQ(PictureExtension("images.d/start"), "");
  EXPECT_TRUE(IsAddress("https://example.net/"));
  EXPECT_TRUE(IsAddress("mailto:gm@example.net"));
  // The colon after a drive letter does not make a path an address, though "mailto:" counts
  // without slashes.
  EXPECT_FALSE(IsAddress("C:/Games/readme.txt"));
}

}  // namespace
}  // namespace vask
