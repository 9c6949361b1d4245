// What the controls built from the configuration do: a control's `Hook` ties
// it to the pipeline's UI events, a button without one performs the action
// its `Mode` and `Action` keys name, and the UI lock keeps the player from
// starting the game or closing the window while files are being replaced.
// The toolkit's widgets implement the small control interfaces below; the
// decisions live here so that every front end makes the same ones.
//
// Ownership: the root object owns TUIEvents; the window owns the controls,
// which must outlive the events they are registered for (the window is
// closed only after the pipeline's last event). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/embed_options.h"
#include "config/value.h"
#include "events/event_dispatch.h"

namespace vask {

class TUIControl {
 public:
  virtual ~TUIControl() = default;
  virtual void SetVisible(bool Visible) = 0;
  virtual void SetEnabled(bool Enabled) = 0;
};

class TUIButtonControl : public TUIControl {
 public:
  virtual bool Enabled() const = 0;
  // The handler runs when the player clicks the button.
  virtual void SetOnClick(std::function<void()> Handler) = 0;
};

class TUIProgressControl : public TUIControl {
 public:
  virtual void SetPartsComplete(uint32_t Value) = 0;
  virtual void SetTotalParts(uint32_t Value) = 0;
};

class TUILabelControl {
 public:
  virtual ~TUILabelControl() = default;
  // UTF-8.
  virtual void SetText(const std::string& Text) = 0;
};

// What button actions reach beyond the controls.
class TUIActions {
 public:
  virtual ~TUIActions() = default;
  // Opens a document, an address or a program (`NormalWindow`: mode 1;
  // otherwise mode 2, the program's window as it last was).
  virtual void Open(const std::string& Target, bool NormalWindow) = 0;
  // Starts the game client `Program` with `Parameters`.
  virtual void StartClient(const std::string& Program, const std::string& Parameters) = 0;
  // A message box captioned "Vask Patcher".
  virtual void ShowMessage(const std::string& Text) = 0;
  virtual void Minimize() = 0;
  // Asks the window to close; the window asks CanClose() first.
  virtual void Shutdown() = 0;
  // Navigates the notice box of section `Control`; false when there is none.
  virtual bool Navigate(const std::string& Control, const std::string& URL) = 0;
};

class TUIEvents {
 public:
  // Registers the rule that turns "failed" into "complete" when the options
  // ask to finish anyway; `Queue` is where that "complete" is posted.
  // Start runs ClientEXE from `ClientFolder` (with a trailing separator),
  // spelt as the folder spells it (ResolveNameCase).
  TUIEvents(TUIEventManager& AManager, TThreadQueueList& Queue, TEmbedOptions& Options,
            TUIActions& Actions, std::string ClientFolder);
  TUIEvents(const TUIEvents&) = delete;
  TUIEvents& operator=(const TUIEvents&) = delete;

  // Wires a control by its section's Hook (and, for a button without one,
  // its Mode, Action, Change*, ClientEXE and ClientParameter keys).
  void ParseButton(TUIButtonControl& AButton, const TSection& Data);
  void ParseProgressBar(TUIProgressControl& AProgressBar, const TSection& Data);
  void ParseLabel(TUILabelControl& ALabel, const TSection& Data);
  void RegisterEvent(const std::string& EventName, TUICallBack CallBack, void* AData);
  // What a button of Mode 6 does: start a repair of the client. A repair
  // that starts posts "repair" first, on which Start and Exit hide and
  // Cancel shows, as when a run begins. Without a handler the button does
  // nothing.
  void SetRepairHandler(std::function<void()> Handler) { fRepair = std::move(Handler); }

  // The UI lock: set by "LockUI", cleared by "UnlockUI", both only through
  // Cancel buttons.
  bool Locked() const { return fLocked; }
  // Whether the window may close now.
  bool CanClose() const { return !fLocked; }
  // Clears the lock without an "UnlockUI", for a close that must not be
  // refused (the program has handed over to a new build).
  void ReleaseLock() { fLocked = false; }

 private:
  void Start(TUIButtonControl& Button);
  void Click(const TSection& Data);

  TUIEventManager& fManager;
  TThreadQueueList& fQueue;
  TEmbedOptions& fOptions;
  TUIActions& fActions;
  std::string fClientFolder;
  std::function<void()> fRepair;
  bool fLocked = false;
};

// The text a status label shows for the bytes of a status event: they are
// UTF-8 when the language file was written in UTF-8; bytes that are not
// are read in the ANSI code page instead of being lost.
std::string StatusLabelText(const std::string& Bytes);

}  // namespace vask
