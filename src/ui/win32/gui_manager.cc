/*
 * Turns configuration sections into controls: the constructor passes itself to BuildControls as
 * the builder, and each Make method creates one control, sets it up and stores it twice. fStack
 * owns it, while fComponentList holds a plain pointer for lookup by name, so the registry can be
 * emptied without destroying a control.
 */
#include "ui/win32/gui_manager.h"

#include "platform/locale.h"
#include "ui/skin.h"
#include "ui/win32/notice_box.h"

namespace vask::win32 {

TGUIManager::TGUIManager(const TModularEngine& Parser, HWND Window, TConfStream& Archive,
                         const TEmbedOptions& Options, TUIEvents* Events)
    : fWindow(Window), fArchive(Archive), fOptions(Options), fEvents(Events) {
  // Has to run in the body: the Make methods fill fStack and fComponentList, which are constructed
  // after the other members.
  BuildControls(Parser, *this);
}

TVaskComponent* TGUIManager::Find(const std::string& Name) const {
  const auto found = fComponentList.find(Name);
  return found == fComponentList.end() ? nullptr : found->second;
}

void TGUIManager::Register(const std::string& Name, TVaskComponent& Control) {
  // emplace leaves an existing entry alone: if two sections share a name, both controls sit in
  // fStack but Find returns the first.
  fComponentList.emplace(Name, &Control);
}

void TGUIManager::MakeButton(const TSection& ASection) {
  const TButtonSettings settings = ButtonSettingsOf(ASection);
  auto button = std::make_unique<TVaskButton>(fWindow, fArchive, ASection.Name());
  button->SetResourceNormal(settings.Normal);
  button->SetResourceHover(settings.Hover);
  button->SetResourceDown(settings.Down);
  button->MoveTo(settings.Left, settings.Top);
  button->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseButton(*button, ASection);
  Register(ASection.Name(), *button);
  // Moving the unique_ptr does not move the button, so the pointer just registered stays valid.
  fStack.push_back(std::move(button));
}

void TGUIManager::MakeLabel(const TSection& ASection) {
  auto label = std::make_unique<TVaskLabel>(fWindow, LabelSettingsOf(ASection));
  Register(ASection.Name(), *label);
  label->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseLabel(*label, ASection);
  fStack.push_back(std::move(label));
}

void TGUIManager::MakeProgressBar(const TSection& ASection) {
  auto bar = std::make_unique<TVaskProgressbar>(fWindow, fArchive, ProgressBarSettingsOf(ASection));
  bar->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseProgressBar(*bar, ASection);
  Register(ASection.Name(), *bar);
  fStack.push_back(std::move(bar));
}

void TGUIManager::MakeNoticeBox(const TSection& ASection) {
  const TNoticeBoxSettings settings = NoticeBoxSettingsOf(ASection, fOptions.Main.RootURL());
  // The settings give a size, RECT wants edges: Left 10 and Width 300 make a right edge of 310.
  auto box = std::make_unique<TVaskNoticeBox>(
      fWindow, RECT{settings.Left, settings.Top, settings.Left + settings.Width,
                    settings.Top + settings.Height});
  // A control that cannot be created is not registered; the window goes on.
  if (!box->Created()) return;
  box->Navigate(AnsiToUtf8(settings.URL));
  Register(ASection.Name(), *box);
  fStack.push_back(std::move(box));
}

}  // namespace vask::win32
