// The window's front end of the start-up: message boxes, the hand-off to the
// main thread over Qt's event loop, the scripts' alert box, what the
// buttons do, and the normal run (the window, the music and the loop).
//
// Ownership: created in main() before the start-up runs and destroyed after
// it returned; it creates the application object only when something is to
// be shown, so the hand-over modes run without a display. Main thread only,
// except Invoker().
#pragma once

#include <QApplication>
#include <QObject>
#include <memory>
#include <string>

#include "startup/startup.h"
#include "ui/qt/qt_invoker.h"

namespace vask {

class TVaskForm;

class TQtFrontEnd final : public TStartupFrontEnd, public TScriptDialogs, public TUIActions {
 public:
  // `argc` and `argv` stay valid as long as this object (Qt keeps them).
  TQtFrontEnd(int& argc, char** argv);
  TQtFrontEnd(const TQtFrontEnd&) = delete;
  TQtFrontEnd& operator=(const TQtFrontEnd&) = delete;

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

  // The application object: the one that exists, or one made on first use.
  QApplication& Application();

 private:
  // A message box captioned "Vask Patcher" with an OK button; `Text` UTF-8.
  void MessageBox(const std::string& Text, bool IsError);

  int& fArgc;
  char** fArgv;
  // When made here; declared first so that it goes last.
  std::unique_ptr<QApplication> fApplication;
  // Where worker threads post what is to run on the main thread without
  // waiting; it lives until every thread has ended.
  std::unique_ptr<QObject> fRelay;
  TQtInvoker fInvoker;
  TVaskForm* fForm = nullptr;  // during RunNormal only
};

}  // namespace vask
