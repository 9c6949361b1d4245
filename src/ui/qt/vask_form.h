// The patcher's window: a background picture from the configuration, shaped
// by a bitmap background's opaque area and the colour key, with the skinned
// controls on top. It can be dragged by its surface (fading while held),
// starts the update worker when it is first shown, shows progress on the
// taskbar, and refuses to close while the pipeline has locked the interface.
//
// Ownership: the front end owns the window; the window owns its controls
// (Qt parents), the control registry, the timers and the taskbar progress,
// and borrows what its context names and the archive, which outlive it.
// Main thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QWidget>
#include <memory>
#include <string>

#include "config/conf_stream.h"
#include "script/script_bindings.h"
#include "ui/drag_fade.h"
#include "ui/qt/gui_manager.h"
#include "ui/qt/qt_timer_service.h"
#include "ui/skin.h"
#include "ui/taskbar_progress.h"
#include "ui/vask_timer.h"
#include "ui/window_context.h"

namespace vask {

// The region of `Picture` the window keeps: without the pixels of the
// colour key and, for a bitmap background (`Bitmap`), without those of the
// colour at (0, 0). Empty when every pixel stays.
QRegion WindowRegion(const QImage& Picture, bool Bitmap);

class TVaskForm final : public QWidget, public TScriptWindow {
 public:
  // Builds the window and every control; publishes it to scripts as
  // "mainWindow". `TaskbarSink` is where taskbar progress goes (may be null).
  TVaskForm(const TWindowContext& Context, TConfStream& Archive,
            std::unique_ptr<TTaskbarSink> TaskbarSink = nullptr);
  ~TVaskForm() override;
  TVaskForm(const TVaskForm&) = delete;
  TVaskForm& operator=(const TVaskForm&) = delete;

  // The background could not be read: the window must not be shown.
  bool BackgroundFailed() const { return fBackgroundFailed; }
  // The background was read but gave no picture (bytes that do not decode,
  // or an extension other than .bmp, .jpg and .png): the window has the
  // size its controls need, works as ever, and the player is to be told.
  bool BackgroundUndecodable() const { return fBackgroundUndecodable; }
  // The control registry, until the window is allowed to close.
  TGUIManager* InterfaceManager() const { return fGUIManager.get(); }
  // Navigates the notice box of section `Control`; false when there is none.
  bool Navigate(const std::string& Control, const std::string& URL);

  const TDragFade& DragFade() const { return fDragFade; }
  TVaskTimer& Timers() { return fTimer; }
  TVaskVirtualProgressbar* VirtualProgress() const { return fVirtualProgress.get(); }
  const QLabel& Background() const { return *fBackground; }

  // TScriptWindow
  std::string Title() const override;
  void SetTitle(const std::string& title) override;
  int Width() const override { return width(); }
  void SetWidth(int width) override { resize(width, height()); }
  int Height() const override { return height(); }
  void SetHeight(int height) override { resize(width(), height); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void LoadBackground();
  void CreateTaskbarProgress();

  const TWindowContext fContext;
  TConfStream& fArchive;
  QLabel* fBackground;  // a child of the window
  std::string Ext;
  TQtTimerService fTimerService;
  TVaskTimer fTimer;
  TDragFade fDragFade;
  std::unique_ptr<TGUIManager> fGUIManager;
  std::unique_ptr<TTaskbarSink> fTaskbarSink;
  std::unique_ptr<TVaskVirtualProgressbar> fVirtualProgress;
  bool fBackgroundFailed = false;
  bool fBackgroundUndecodable = false;
  bool fShown = false;
};

}  // namespace vask
