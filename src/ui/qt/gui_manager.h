// Builds the window's controls from the configuration: one control per
// Button, Label, ProgressBar or NoticeBox section, in section order, each
// handed to the hook wiring, and a registry of them by section name.
//
// Ownership: the controls belong to the window (Qt parents); the manager
// only holds the registry, which the window releases when it may close.
// Main thread only.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "config/conf_stream.h"
#include "config/embed_options.h"
#include "config/modular_engine.h"
#include "ui/qt/controls.h"
#include "ui/skin.h"
#include "ui/ui_events.h"

namespace vask {

class TVaskNoticeBox;

// Whether this process can show web pages: not as the super-user with the
// browser's sandbox on (an elevated patcher shows no notice boxes).
bool NoticeBoxesAvailable();

class TGUIManager final : public TControlBuilder {
 public:
  // `Events` wires the controls; without it they only show.
  TGUIManager(const TModularEngine& Parser, QWidget& Parent, TConfStream& Archive,
              const TEmbedOptions& Options, TUIEvents* Events);
  TGUIManager(const TGUIManager&) = delete;
  TGUIManager& operator=(const TGUIManager&) = delete;

  // Section name (upper case) to control; the first control of a name wins.
  const std::map<std::string, TVaskComponent*>& Components() const { return fComponentList; }
  TVaskComponent* Find(const std::string& Name) const;

  void MakeButton(const TSection& ASection) override;
  void MakeLabel(const TSection& ASection) override;
  void MakeProgressBar(const TSection& ASection) override;
  void MakeNoticeBox(const TSection& ASection) override;

 private:
  void Register(const std::string& Name, TVaskComponent& Control);

  QWidget& fParent;
  TConfStream& fArchive;
  const TEmbedOptions& fOptions;
  TUIEvents* fEvents;
  std::map<std::string, TVaskComponent*> fComponentList;
};

}  // namespace vask
