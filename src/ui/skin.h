// What the configuration's sections ask of the window and its controls, read
// once, apart from the toolkit: every front end draws the same thing from
// the same keys, defaults and rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/conf_stream.h"
#include "config/modular_engine.h"

namespace vask {

inline constexpr const char* kBackgroundFailedText = "Can not load background image.";

// The lower-cased extension of an archive name, with its dot (".jpg"), or "".
std::string PictureExtension(const std::string& Name);

// The bytes of `Name` in the archive (or a loose file), or nothing.
std::optional<std::string> ReadSkinFile(TConfStream& Archive, const std::string& Name);

// The window's frame by the `Style` option, compared exactly: "none" has no
// border and no caption, "sizeable" a border that resizes, anything else
// (empty, "None") a fixed single border with a caption.
enum class TBorderStyle : uint8_t { kNone, kSingle, kSizeable };
TBorderStyle BorderStyleOf(const std::string& Style);

struct TButtonSettings {
  std::string Normal;  // archive names of the three pictures
  std::string Hover;
  std::string Down;
  int Left = 0;
  int Top = 0;
};
TButtonSettings ButtonSettingsOf(const TSection& Section);

enum class TLabelAlignment : uint8_t { kLeft, kCenter, kRight };

struct TLabelSettings {
  static constexpr int kDefaultHeight = 13;
  static constexpr int kDefaultFontSize = 8;

  bool AutoResize = false;
  int Width = 0;
  int Height = kDefaultHeight;  // a height of 0 is this
  int Left = 0;
  int Top = 0;
  TLabelAlignment Alignment = TLabelAlignment::kCenter;  // any other value centres
  std::string FontName;                                  // empty: the toolkit's own face
  uint32_t FontColor = 0;                                // 0x00BBGGRR
  int FontSize = kDefaultFontSize;                       // points; 0 is this
  std::string Text;                                      // ANSI code page
};
TLabelSettings LabelSettingsOf(const TSection& Section);

struct TProgressBarSettings {
  bool PictureMode = false;  // a front picture is named
  int Width = 0;
  int Height = 0;
  int Left = 0;
  int Top = 0;
  int32_t BackColor = 0;  // 0x00BBGGRR, as the section writes them
  int32_t BackColorStop = 0;
  int32_t BarColor = 0;
  int32_t BarColorStop = 0;
  std::string BackImage;
  std::string FrontImage;
};
TProgressBarSettings ProgressBarSettingsOf(const TSection& Section);

struct TNoticeBoxSettings {
  std::string URL;  // relative addresses joined to RootURL
  int Width = 0;
  int Height = 0;
  int Left = 0;
  int Top = 0;
};
TNoticeBoxSettings NoticeBoxSettingsOf(const TSection& Section, const std::string& RootURL);

// What builds a window's controls: one call per control section.
class TControlBuilder {
 public:
  virtual ~TControlBuilder() = default;
  virtual void MakeButton(const TSection& Section) = 0;
  virtual void MakeLabel(const TSection& Section) = 0;
  virtual void MakeProgressBar(const TSection& Section) = 0;
  virtual void MakeNoticeBox(const TSection& Section) = 0;
};
// Hands every Button, Label, ProgressBar and NoticeBox section to
// `Builder`, in the configuration's order (later controls lie above
// earlier ones); other sections build nothing.
void BuildControls(const TModularEngine& Parser, TControlBuilder& Builder);

// Whether a button's target is an address for the browser or mail program
// rather than a file: "scheme://..." or "mailto:".
bool IsAddress(const std::string& Target);

}  // namespace vask
