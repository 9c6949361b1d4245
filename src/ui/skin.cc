/*
 * Translates configuration sections into plain settings structs, filling in defaults on the way,
 * and hands control sections to a builder by type. The functions keep no state between calls; the
 * front end reads the structs and does the drawing.
 */
#include "ui/skin.h"

#include "platform/stream.h"
#include "platform/text.h"
#include "ui/notice_url.h"

namespace vask {

std::string PictureExtension(const std::string& Name) {
  // Looking for separators as well keeps a dot in a folder name from counting: "skin.v2\button"
  // gives "", while "Back.Image.JPG" gives ".jpg".
  const size_t dot = Name.find_last_of(".\\/");
  if (dot == std::string::npos || Name[dot] != '.') return {};
  return AsciiLowerCase(Name.substr(dot));
}

std::optional<std::string> ReadSkinFile(TConfStream& Archive, const std::string& Name) {
  MemoryStream out;
  // An empty name means no picture is set, and the archive is not asked for it.
  if (Name.empty() || !Archive.Get(Name, out)) return std::nullopt;
  return out.Take();
}

TBorderStyle BorderStyleOf(const std::string& Style) {
  if (Style == "none") return TBorderStyle::kNone;
  if (Style == "sizeable") return TBorderStyle::kSizeable;
  return TBorderStyle::kSingle;
}

TButtonSettings ButtonSettingsOf(const TSection& Section) {
  const TValueList& keys = Section.Values;
  // Filled by position, so the order must match the struct's: Normal, Hover, Down, Left, Top.
  return {keys.GetAsString("Default"), keys.GetAsString("OnHover"), keys.GetAsString("OnDown"),
          keys.GetAsInteger("Left"), keys.GetAsInteger("Top")};
}

TLabelSettings LabelSettingsOf(const TSection& Section) {
  const TValueList& keys = Section.Values;
  TLabelSettings settings;
  settings.AutoResize = keys.GetAsBoolean("AutoResize");
  settings.Width = keys.GetAsInteger("Width");
  const int height = keys.GetAsInteger("Height");
  // Only 0 is replaced; a negative height passes through unchanged.
  settings.Height = height == 0 ? TLabelSettings::kDefaultHeight : height;
  settings.Left = keys.GetAsInteger("Left");
  settings.Top = keys.GetAsInteger("Top");
  const std::string alignment = AsciiLowerCase(keys.GetAsString("Alignment"));
  // Without a match the struct's own default, centred, remains.
  if (alignment == "left") settings.Alignment = TLabelAlignment::kLeft;
  if (alignment == "right") settings.Alignment = TLabelAlignment::kRight;
  settings.FontName = keys.GetAsString("FontName");
  settings.FontColor = static_cast<uint32_t>(keys.GetAsInteger("FontColor"));
  // The size is a 16-bit field of the font: larger values wrap.
  const auto size = static_cast<uint16_t>(keys.GetAsInteger("FontSize"));
  // The default is chosen after the wrap: 65546 becomes 10, and 65536 becomes 0 and so 8.
  settings.FontSize = size == 0 ? TLabelSettings::kDefaultFontSize : size;
  settings.Text = keys.GetAsString("Text");
  return settings;
}

TProgressBarSettings ProgressBarSettingsOf(const TSection& Section) {
  const TValueList& keys = Section.Values;
  TProgressBarSettings settings;
  settings.FrontImage = keys.GetAsString("FrontImage");
  // A name of blanks alone does not switch to picture mode, though FrontImage keeps the text as
  // written.
  settings.PictureMode = !TrimBlanks(settings.FrontImage).empty();
  settings.BackImage = keys.GetAsString("BackImage");
  settings.Width = keys.GetAsInteger("Width");
  settings.Height = keys.GetAsInteger("Height");
  settings.Left = keys.GetAsInteger("Left");
  settings.Top = keys.GetAsInteger("Top");
  settings.BackColor = keys.GetAsInteger("BackColorStart");
  settings.BackColorStop = keys.GetAsInteger("BackColorEnd");
  settings.BarColor = keys.GetAsInteger("FrontColorStart");
  settings.BarColorStop = keys.GetAsInteger("FrontColorEnd");
  return settings;
}

TNoticeBoxSettings NoticeBoxSettingsOf(const TSection& Section, const std::string& RootURL) {
  const TValueList& keys = Section.Values;
  // Also by position, but here the size comes before the place, unlike in the button settings.
  return {NoticeBoxURL(keys.GetAsString("URL"), RootURL), keys.GetAsInteger("Width"),
          keys.GetAsInteger("Height"), keys.GetAsInteger("Left"), keys.GetAsInteger("Top")};
}

void BuildControls(const TModularEngine& Parser, TControlBuilder& Builder) {
  for (int i = 0; i < Parser.Count(); ++i) {
    const TSection& section = *Parser.GetItem(i);
    switch (section.ModuleType) {
      case mtuiButton: Builder.MakeButton(section); break;
      case mtuiLabel: Builder.MakeLabel(section); break;
      case mtuiProgressBar: Builder.MakeProgressBar(section); break;
      case mtuiNoticeBox: Builder.MakeNoticeBox(section); break;
      default: break;
    }
  }
}

bool IsAddress(const std::string& Target) {
  const size_t colon = Target.find("://");
  if (colon != std::string::npos && colon > 1) return true;
  // Matches only at the very start and in lower case.
  return Target.rfind("mailto:", 0) == 0;
}

}  // namespace vask
