// The window's front end of the start-up on Windows: message boxes
// captioned "Vask Patcher", the hand-off to the main thread over the
// message queue, the scripts' alert box, what the buttons do, and the
// normal run (COM, GDI+, the window, the music and the message loop).
//
// Ownership: created in main() before the start-up runs and destroyed after
// it returned. Main thread only, except Invoker().
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "startup/startup.h"
#include "ui/win32/invoker.h"
#include "ui/win32/vask_form.h"

namespace vask {

class TWin32FrontEnd final : public TStartupFrontEnd, public TScriptDialogs, public TUIActions {
 public:
  // `Taskbar` makes the taskbar sink (the shell's by default; tests record).
  explicit TWin32FrontEnd(win32::TVaskForm::TTaskbarFactory Taskbar = nullptr);
  TWin32FrontEnd(const TWin32FrontEnd&) = delete;
  TWin32FrontEnd& operator=(const TWin32FrontEnd&) = delete;

  // TStartupFrontEnd
  void ShowMessage(const std::string& Text, bool IsError) override;
  MainThreadInvoker& Invoker() override { return fInvoker; }
  TScriptDialogs& Dialogs() override { return *this; }
  TUIActions* Actions() override { return this; }
  int RunNormal(TMainObject& Main, TConfStream& Archive) override;

  // TScriptDialogs
  void Alert(const std::string& text) override;

  // TUIActions
  void Open(const std::string& Target, bool NormalWindow) override;
  void StartClient(const std::string& Program, const std::string& Parameters) override;
  void ShowMessage(const std::string& Text) override;
  void Minimize() override;
  void Shutdown() override;
  bool Navigate(const std::string& Control, const std::string& URL) override;

 private:
  // A message box captioned "Vask Patcher" with an OK button; `Text` UTF-8.
  void ShowBox(const std::string& Text, bool IsError);

  win32::TVaskForm::TTaskbarFactory fTaskbar;
  win32::TWin32Invoker fInvoker;
  win32::TVaskForm* fForm = nullptr;  // during RunNormal only
};

}  // namespace vask
