/*
 * Creates the widgets for the control sections and records them by section name. The constructor
 * passes itself to BuildControls as the builder; each Make function reads the settings of its
 * section, creates a child of the window, configures it and registers it. The registry holds plain
 * pointers that own nothing, so it must not be used once the window has deleted its children.
 */
#include "ui/qt/gui_manager.h"

#include <QFont>
#include <QPalette>

#include "platform/elevation.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "ui/qt/notice_box.h"
#include "ui/qt/qt_text.h"
#include "ui/skin.h"

namespace vask {

namespace {

Qt::Alignment LabelAlignment(TLabelAlignment Alignment) {
  switch (Alignment) {
    case TLabelAlignment::kLeft: return Qt::AlignLeft | Qt::AlignTop;
    case TLabelAlignment::kRight: return Qt::AlignRight | Qt::AlignTop;
    // Leaves the switch for the centred result below, which also serves a value outside the enum.
    case TLabelAlignment::kCenter: break;
  }
  return Qt::AlignHCenter | Qt::AlignTop;
}

}  // namespace

TGUIManager::TGUIManager(const TModularEngine& Parser, QWidget& Parent, TConfStream& Archive,
                         const TEmbedOptions& Options, TUIEvents* Events)
    : fParent(Parent), fArchive(Archive), fOptions(Options), fEvents(Events) {
  // The members are initialised before this body runs and the class is final, so the Make
  // functions can already be called on it here.
  BuildControls(Parser, *this);
  // Windowed elements lie above every picture and text, whatever the order.
  for (const auto& [name, control] : fComponentList) {
    // The map runs in name order, so where two raised elements overlap, the later name ends on
    // top. A bar in picture mode has no Classic() and keeps its place.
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
  // emplace does nothing for a name already present: a second control of that name still shows on
  // the window, but Find returns the first.
  fComponentList.emplace(Name, &Control);
}

void TGUIManager::MakeButton(const TSection& ASection) {
  const TButtonSettings settings = ButtonSettingsOf(ASection);
  auto* button = new TVaskButton(&fParent, fArchive);  // owned by the window
  button->SetName(ASection.Name());
  button->SetResourceNormal(settings.Normal);
  button->SetResourceHover(settings.Hover);
  button->SetResourceDown(settings.Down);
  button->move(settings.Left, settings.Top);
  button->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseButton(*button, ASection);
  Register(ASection.Name(), *button);
}

void TGUIManager::MakeLabel(const TSection& ASection) {
  const TLabelSettings settings = LabelSettingsOf(ASection);
  auto* label = new TVaskLabel(&fParent);  // owned by the window
  label->setObjectName(QString::fromStdString(ASection.Name()));
  Register(ASection.Name(), *label);
  label->Data = &ASection;

  label->SetAutoResize(settings.AutoResize);
  label->resize(settings.Width, settings.Height);
  label->move(settings.Left, settings.Top);

  label->setAlignment(LabelAlignment(settings.Alignment));
  QFont font = label->font();
  // An empty name keeps the family the label already has.
  if (!settings.FontName.empty()) font.setFamily(ConfigText(settings.FontName));
  font.setPointSize(settings.FontSize);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToolkitColour(static_cast<int32_t>(settings.FontColor)));
  label->setPalette(palette);

  // Comes after the font, because with auto-resize SetText fits the label to the text as drawn in
  // that font, replacing the configured width and height.
  label->SetText(AnsiToUtf8(settings.Text));
  if (fEvents != nullptr) fEvents->ParseLabel(*label, ASection);
}

void TGUIManager::MakeProgressBar(const TSection& ASection) {
  const TProgressBarSettings settings = ProgressBarSettingsOf(ASection);
  auto* bar =
      new TVaskProgressbar(&fParent, fArchive, settings.PictureMode);  // owned by the window
  bar->setObjectName(QString::fromStdString(ASection.Name()));
  bar->Data = &ASection;
  bar->SetWidth(settings.Width);
  bar->SetHeight(settings.Height);
  bar->SetLeft(settings.Left);
  bar->SetTop(settings.Top);
  bar->SetBackColor(settings.BackColor);
  bar->SetBackColorStop(settings.BackColorStop);
  bar->SetBarColor(settings.BarColor);
  bar->SetBarColorStop(settings.BarColorStop);
  // In picture mode each picture that loads overwrites the size set above. The front comes second,
  // so its size is the one that stays and that the fill is measured by.
  bar->SetBackImage(settings.BackImage);
  bar->SetBarImage(settings.FrontImage);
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
  // A box skipped here gets no registry entry, so callers of Find must expect null for its name.
  if (!NoticeBoxesAvailable()) return;
  const TNoticeBoxSettings settings = NoticeBoxSettingsOf(ASection, fOptions.Main.RootURL());
  auto* box = new TVaskNoticeBox(&fParent);  // owned by the window
  box->SetName(ASection.Name());
  box->Navigate(AnsiToUtf8(settings.URL));
  box->resize(settings.Width, settings.Height);
  box->move(settings.Left, settings.Top);
  Register(ASection.Name(), *box);
}

}  // namespace vask
