// The patcher's window on Windows: a layered window (colour key 0x3C3C3C,
// alpha for the fade) painted with GDI+ from the skin's background and the
// controls above it, cut to a bitmap background's opaque area. It can be
// dragged by its surface (fading while held), starts the update worker when
// it is first shown, shows progress on its taskbar button once the shell
// announces it, and refuses to close while the pipeline has locked the
// interface.
//
// Ownership: the front end owns the window; the window owns its controls
// (through the registry), its timers and the taskbar progress, and borrows
// what its context names and the archive, which outlive it. Main thread
// only; the thread runs a message loop while the window lives.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "config/conf_stream.h"
#include "script/script_bindings.h"
#include "ui/drag_fade.h"
#include "ui/taskbar_progress.h"
#include "ui/vask_timer.h"
#include "ui/win32/gui_manager.h"
#include "ui/win32/pictures.h"
#include "ui/window_context.h"

namespace vask::win32 {

// The window class's name, which tests look the window up by.
inline constexpr wchar_t kFormClassName[] = L"VaskPatcherWindow";

class TVaskForm final : public TScriptWindow, private TTimerService {
 public:
  // Makes a taskbar sink for the window once the shell has announced its
  // button; may give null.
  using TTaskbarFactory = std::function<std::unique_ptr<TTaskbarSink>(HWND Window)>;

  // Builds the window (hidden) and every control; publishes it to scripts
  // as "mainWindow".
  TVaskForm(const TWindowContext& Context, TConfStream& Archive, TTaskbarFactory Taskbar);
  ~TVaskForm() override;
  TVaskForm(const TVaskForm&) = delete;
  TVaskForm& operator=(const TVaskForm&) = delete;

  HWND Handle() const { return fWindow; }
  // The background could not be read: the window must not be shown.
  bool BackgroundFailed() const { return fBackgroundFailed; }
  // The background gave no picture: the window has the size its controls
  // need and works as ever; the player is to be told.
  bool BackgroundUndecodable() const { return fBackgroundUndecodable; }
  TGUIManager* InterfaceManager() const { return fGUIManager.get(); }
  const TDragFade& DragFade() const { return fDragFade; }
  TVaskVirtualProgressbar* VirtualProgress() const { return fVirtualProgress.get(); }

  // Shows the window; the first show starts the worker.
  void Show();
  // Asks the window to close (refused while the interface is locked).
  void Close();
  void Minimize();
  // Navigates the notice box of section `Control`; false when there is none.
  bool Navigate(const std::string& Control, const std::string& URL);

  // TScriptWindow
  std::string Title() const override;
  void SetTitle(const std::string& title) override;
  int Width() const override;
  void SetWidth(int width) override;
  int Height() const override;
  void SetHeight(int height) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  // TTimerService
  void StartTimer(uintptr_t ID, unsigned Elapse) override;
  void StopTimer(uintptr_t ID) override;

  void LoadBackground();
  void Paint();
  void SetAlpha(int Alpha);
  void CreateTaskbarProgress();
  // The button under `At` (window coordinates), topmost first; null when
  // the point is on a surface that drags.
  TVaskButton* ButtonAt(POINT At) const;
  void MouseDown(WPARAM Keys, POINT At, bool Left, bool Double);
  void MouseMove(WPARAM Keys, POINT At);
  void MouseUp(POINT At, bool Left);
  void SetHot(TVaskButton* Button);

  const TWindowContext fContext;
  TConfStream& fArchive;
  TTaskbarFactory fTaskbarFactory;
  HWND fWindow = nullptr;
  std::string Ext;
  TPicture fBackground;
  int fBackgroundWidth = 0;
  int fBackgroundHeight = 0;
  TVaskTimer fTimer;
  TDragFade fDragFade;
  std::unique_ptr<TGUIManager> fGUIManager;
  std::unique_ptr<TTaskbarSink> fTaskbarSink;
  std::unique_ptr<TVaskVirtualProgressbar> fVirtualProgress;
  bool fTaskbarEventsRegistered = false;
  TVaskButton* fHot = nullptr;      // under the pointer
  TVaskButton* fPressed = nullptr;  // holds the pointer until released
  bool fDragging = false;
  bool fTracking = false;  // asked for the pointer leaving the window
  bool fBackgroundFailed = false;
  bool fBackgroundUndecodable = false;
  bool fShown = false;
  bool NotActive = false;
};

}  // namespace vask::win32
