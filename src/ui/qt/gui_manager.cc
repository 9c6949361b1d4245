#include "ui/qt/gui_manager.h"

#include <QFont>
#include <QPalette>

#include "platform/elevation.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "ui/notice_url.h"
#include "ui/qt/notice_box.h"
#include "ui/qt/qt_text.h"

namespace vask {

namespace {

constexpr int kDefaultLabelHeight = 13;
constexpr int kDefaultFontSize = 8;

Qt::Alignment LabelAlignment(const std::string& Value) {
  const std::string alignment = AsciiLowerCase(Value);
  if (alignment == "left") return Qt::AlignLeft | Qt::AlignTop;
  if (alignment == "right") return Qt::AlignRight | Qt::AlignTop;
  return Qt::AlignHCenter | Qt::AlignTop;
}

}  // namespace

TGUIManager::TGUIManager(const TModularEngine& Parser, QWidget& Parent, TConfStream& Archive,
                         const TEmbedOptions& Options, TUIEvents* Events)
    : fParent(Parent), fArchive(Archive), fOptions(Options), fEvents(Events) {
  for (int i = 0; i < Parser.Count(); ++i) {
    const TSection& section = *Parser.GetItem(i);
    switch (section.ModuleType) {
      case mtuiButton: MakeButton(section); break;
      case mtuiLabel: MakeLabel(section); break;
      case mtuiProgressBar: MakeProgressBar(section); break;
      case mtuiNoticeBox: MakeNoticeBox(section); break;
      default: break;
    }
  }
  // Windowed elements lie above every picture and text, whatever the order.
  for (const auto& [name, control] : fComponentList) {
    if (auto* box = dynamic_cast<TVaskNoticeBox*>(control)) box->raise();
    if (auto* bar = dynamic_cast<TVaskProgressbar*>(control); bar && bar->Classic()) {
      bar->Classic()->raise();
    }
  }
}

TVaskComponent* TGUIManager::Find(const std::string& Name) const {
  const auto found = fComponentList.find(Name);
  return found == fComponentList.end() ? nullptr : found->second;
}

void TGUIManager::Register(const std::string& Name, TVaskComponent& Control) {
  fComponentList.emplace(Name, &Control);
}

void TGUIManager::MakeButton(const TSection& ASection) {
  const TValueList& keys = ASection.Values;
  auto* button = new TVaskButton(&fParent, fArchive);  // owned by the window
  button->SetName(ASection.Name());
  button->SetResourceNormal(keys.GetAsString("Default"));
  button->SetResourceHover(keys.GetAsString("OnHover"));
  button->SetResourceDown(keys.GetAsString("OnDown"));
  button->move(keys.GetAsInteger("Left"), keys.GetAsInteger("Top"));
  button->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseButton(*button, ASection);
  Register(ASection.Name(), *button);
}

void TGUIManager::MakeLabel(const TSection& ASection) {
  const TValueList& keys = ASection.Values;
  auto* label = new TVaskLabel(&fParent);  // owned by the window
  label->setObjectName(QString::fromStdString(ASection.Name()));
  Register(ASection.Name(), *label);
  label->Data = &ASection;

  label->SetAutoResize(keys.GetAsBoolean("AutoResize"));
  const int height = keys.GetAsInteger("Height");
  label->resize(keys.GetAsInteger("Width"), height == 0 ? kDefaultLabelHeight : height);
  label->move(keys.GetAsInteger("Left"), keys.GetAsInteger("Top"));

  label->setAlignment(LabelAlignment(keys.GetAsString("Alignment")));
  QFont font = label->font();
  const std::string face = keys.GetAsString("FontName");
  if (!face.empty()) font.setFamily(ConfigText(face));
  const auto size = static_cast<uint16_t>(keys.GetAsInteger("FontSize"));
  font.setPointSize(size == 0 ? kDefaultFontSize : size);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToolkitColour(keys.GetAsInteger("FontColor")));
  label->setPalette(palette);

  label->SetText(AnsiToUtf8(keys.GetAsString("Text")));
  if (fEvents != nullptr) fEvents->ParseLabel(*label, ASection);
}

void TGUIManager::MakeProgressBar(const TSection& ASection) {
  const TValueList& keys = ASection.Values;
  const bool picture_mode = !TrimBlanks(keys.GetAsString("FrontImage")).empty();
  auto* bar = new TVaskProgressbar(&fParent, fArchive, picture_mode);  // owned by the window
  bar->setObjectName(QString::fromStdString(ASection.Name()));
  bar->Data = &ASection;
  bar->SetWidth(keys.GetAsInteger("Width"));
  bar->SetHeight(keys.GetAsInteger("Height"));
  bar->SetLeft(keys.GetAsInteger("Left"));
  bar->SetTop(keys.GetAsInteger("Top"));
  bar->SetBackColor(keys.GetAsInteger("BackColorStart"));
  bar->SetBackColorStop(keys.GetAsInteger("BackColorEnd"));
  bar->SetBarColor(keys.GetAsInteger("FrontColorStart"));
  bar->SetBarColorStop(keys.GetAsInteger("FrontColorEnd"));
  bar->SetBackImage(keys.GetAsString("BackImage"));
  bar->SetBarImage(keys.GetAsString("FrontImage"));
  if (fEvents != nullptr) fEvents->ParseProgressBar(*bar, ASection);
  Register(ASection.Name(), *bar);
}

bool NoticeBoxesAvailable() {
  if (!IsSuperUser()) return true;
  // The browser engine ends the whole process when it is to render as the
  // super-user inside its sandbox; it renders outside it only when whoever
  // runs the patcher turned the sandbox off on purpose.
  const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  return qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1" || flags.contains("--no-sandbox");
}

void TGUIManager::MakeNoticeBox(const TSection& ASection) {
  if (!NoticeBoxesAvailable()) return;
  const TValueList& keys = ASection.Values;
  const std::string url =
      AnsiToUtf8(NoticeBoxURL(keys.GetAsString("URL"), fOptions.Main.RootURL()));
  auto* box = new TVaskNoticeBox(&fParent);  // owned by the window
  box->SetName(ASection.Name());
  box->Navigate(url);
  box->resize(keys.GetAsInteger("Width"), keys.GetAsInteger("Height"));
  box->move(keys.GetAsInteger("Left"), keys.GetAsInteger("Top"));
  Register(ASection.Name(), *box);
}

}  // namespace vask
