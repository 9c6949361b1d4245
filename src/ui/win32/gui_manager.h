// Builds the window's controls from the configuration on Windows: one
// control per Button, Label, ProgressBar or NoticeBox section, in section
// order, each handed to the hook wiring, and a registry of them by section
// name.
//
// Ownership: the manager owns every control it built, in building order
// (the order they are drawn in); the window owns the manager, empties its
// registry when it may close and frees it with itself. Main thread only.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/embed_options.h"
#include "config/modular_engine.h"
#include "ui/skin.h"
#include "ui/ui_events.h"
#include "ui/win32/controls.h"

namespace vask::win32 {

class TGUIManager final : public TControlBuilder {
 public:
  // `Events` wires the controls; without it they only show.
  TGUIManager(const TModularEngine& Parser, HWND Window, TConfStream& Archive,
              const TEmbedOptions& Options, TUIEvents* Events);
  TGUIManager(const TGUIManager&) = delete;
  TGUIManager& operator=(const TGUIManager&) = delete;

  // Section name (upper case) to control; the first control of a name wins.
  const std::map<std::string, TVaskComponent*>& Components() const { return fComponentList; }
  TVaskComponent* Find(const std::string& Name) const;
  // Empties the registry when the window may close; the controls stay
  // until the window goes, since event handlers still hold them.
  void Release() { fComponentList.clear(); }
  // Every control, bottom first.
  const std::vector<std::unique_ptr<TVaskComponent>>& Stack() const { return fStack; }

  void MakeButton(const TSection& ASection) override;
  void MakeLabel(const TSection& ASection) override;
  void MakeProgressBar(const TSection& ASection) override;
  void MakeNoticeBox(const TSection& ASection) override;

 private:
  void Register(const std::string& Name, TVaskComponent& Control);

  HWND fWindow;
  TConfStream& fArchive;
  const TEmbedOptions& fOptions;
  TUIEvents* fEvents;
  std::vector<std::unique_ptr<TVaskComponent>> fStack;
  std::map<std::string, TVaskComponent*> fComponentList;
};

}  // namespace vask::win32
