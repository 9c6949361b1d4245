#include "ui/win32/gui_manager.h"

#include "ui/skin.h"

namespace vask::win32 {

TGUIManager::TGUIManager(const TModularEngine& Parser, HWND Window, TConfStream& Archive,
                         const TEmbedOptions& Options, TUIEvents* Events)
    : fWindow(Window), fArchive(Archive), fOptions(Options), fEvents(Events) {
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
}

TVaskComponent* TGUIManager::Find(const std::string& Name) const {
  const auto found = fComponentList.find(Name);
  return found == fComponentList.end() ? nullptr : found->second;
}

void TGUIManager::Register(const std::string& Name, TVaskComponent& Control) {
  fComponentList.emplace(Name, &Control);
}

void TGUIManager::MakeButton(const TSection& ASection) {
  const TButtonSpec spec = ButtonSpecOf(ASection);
  auto button = std::make_unique<TVaskButton>(fWindow, fArchive, ASection.Name());
  button->SetResourceNormal(spec.Normal);
  button->SetResourceHover(spec.Hover);
  button->SetResourceDown(spec.Down);
  button->MoveTo(spec.Left, spec.Top);
  button->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseButton(*button, ASection);
  Register(ASection.Name(), *button);
  fStack.push_back(std::move(button));
}

void TGUIManager::MakeLabel(const TSection& ASection) {
  auto label = std::make_unique<TVaskLabel>(fWindow, LabelSpecOf(ASection));
  Register(ASection.Name(), *label);
  label->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseLabel(*label, ASection);
  fStack.push_back(std::move(label));
}

void TGUIManager::MakeProgressBar(const TSection& ASection) {
  auto bar = std::make_unique<TVaskProgressbar>(fWindow, fArchive, ProgressBarSpecOf(ASection));
  bar->Data = &ASection;
  if (fEvents != nullptr) fEvents->ParseProgressBar(*bar, ASection);
  Register(ASection.Name(), *bar);
  fStack.push_back(std::move(bar));
}

void TGUIManager::MakeNoticeBox(const TSection&) {
  // No browser control is hosted yet: the box is not built, as when the
  // control cannot be created, and the rest of the window goes on.
}

}  // namespace vask::win32
