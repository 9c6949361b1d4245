// The skinned controls the configuration's sections describe: image
// buttons, text labels, progress bars (two pictures or a standard bar) and
// notice boxes (a web page). Each one is a Qt widget placed on the window,
// which owns it; each implements the small control interface the hook
// wiring drives. Main thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QProgressBar>
#include <cstdint>
#include <functional>
#include <string>

#include "config/conf_stream.h"
#include "config/modular_engine.h"
#include "ui/button_look.h"
#include "ui/progress_fill.h"
#include "ui/ui_events.h"

class QWebEngineView;

namespace vask {

// What the control registry holds.
class TVaskComponent {
 public:
  virtual ~TVaskComponent() = default;
};

class TVaskButton final : public QLabel, public TVaskComponent, public TUIButtonControl {
 public:
  TVaskButton(QWidget* Parent, TConfStream& Archive);

  const std::string& Name() const { return fName; }
  void SetName(std::string Name) { fName = std::move(Name); }
  // An empty name, or a file that cannot be read, changes nothing.
  void SetResourceNormal(const std::string& Name);
  void SetResourceHover(const std::string& Name);
  void SetResourceDown(const std::string& Name);

  // The pictures as decoded; null when the slot is empty.
  const QImage& PictureNormal() const { return fResObjNormal; }
  const QImage& PictureHover() const { return fResObjHover; }
  const QImage& PictureDown() const { return fResObjDown; }
  const QImage& PictureDisabled() const { return fResObjDisable; }
  // The picture shown now.
  const QImage& Shown() const { return fShown; }

  // TUIButtonControl
  void SetVisible(bool Visible) override { setVisible(Visible); }
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return isEnabled(); }
  void SetOnClick(std::function<void()> Handler) override { CallbackClick = std::move(Handler); }

  const TSection* Data = nullptr;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Moves and double clicks stop here too: a button never drags the window.
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Decodes `Name` into `Slot`; true when the file could be read.
  bool Load(const std::string& Name, TButtonLook::TSlot Which, QImage& Slot, std::string* Bytes);
  // Shows the picture of the slot the look says.
  void Refresh();
  void Show(const QImage& Picture);

  TConfStream& fArchive;
  std::string fName;
  std::string fResourceNormal;
  std::string fResourceHover;
  std::string fResourceDown;
  QImage fResObjNormal;
  QImage fResObjHover;
  QImage fResObjDown;
  QImage fResObjDisable;
  QImage fShown;
  TButtonLook fLook;
  std::function<void()> CallbackClick;
};

class TVaskLabel final : public QLabel, public TVaskComponent, public TUILabelControl {
 public:
  explicit TVaskLabel(QWidget* Parent);
  // UTF-8; plain text, never markup.
  void SetText(const std::string& Text) override;
  void SetAutoResize(bool AutoResize) { fAutoResize = AutoResize; }

  const TSection* Data = nullptr;

 private:
  bool fAutoResize = false;
};

// A progress bar: in picture mode a back picture and a front picture whose
// left part shows the progress; otherwise the standard progress control.
// Its widgets are children of the window; the bar itself is a child object
// of the window too.
class TVaskProgressbar final : public QObject, public TVaskComponent, public TUIProgressControl {
 public:
  TVaskProgressbar(QWidget* Window, TConfStream& Archive, bool AUseImage);

  bool UseImage() const { return fUseImage; }
  void SetWidth(int Value);
  void SetHeight(int Value);
  void SetLeft(int Value);
  void SetTop(int Value);
  // 0x00BBGGRR, as the configuration writes colours.
  void SetBarColor(int32_t Value);
  void SetBackColor(int32_t Value) { fBackColor = Value; }
  void SetBackColorStop(int32_t Value) { fBackColorStop = Value; }
  void SetBarColorStop(int32_t Value) { fBarColorStop = Value; }
  void SetBackImage(const std::string& Name);
  void SetBarImage(const std::string& Name);

  // TUIProgressControl
  void SetVisible(bool Visible) override;
  void SetEnabled(bool Enabled) override;
  void SetPartsComplete(uint32_t Value) override;
  void SetTotalParts(uint32_t Value) override;

  uint32_t PartsComplete() const { return fFill.PartsComplete(); }
  uint32_t TotalParts() const { return fFill.TotalParts(); }
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  // The widgets: the standard bar, or the two pictures (null otherwise).
  QProgressBar* Classic() const { return ClassicProgressBar; }
  QLabel* Front() const { return ImageProgressFront; }
  QLabel* Back() const { return ImageProgressBack; }

  const TSection* Data = nullptr;

 private:
  bool LoadPicture(const std::string& Name, QLabel& Control);
  // Moves the widgets to fLeft, fTop.
  void Place();
  void Refill();

  TConfStream& fArchive;
  const bool fUseImage;
  QProgressBar* ClassicProgressBar = nullptr;
  QLabel* ImageProgressFront = nullptr;
  QLabel* ImageProgressBack = nullptr;
  int fWidth = 0;
  int fHeight = 0;
  int fTop = 0;
  int fLeft = 0;
  int32_t fBackColor = 0;
  int32_t fBackColorStop = 0;
  int32_t fBarColor = 0;
  int32_t fBarColorStop = 0;
  std::string fBackImage;
  std::string fBarImage;
  TProgressFill fFill;
};

// The standard bar's position and maximum for counts beyond its int range.
int ClampedProgressValue(uint32_t Value);

}  // namespace vask
