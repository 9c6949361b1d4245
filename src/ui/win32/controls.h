// The skinned controls on Windows. Buttons, labels and picture progress bars
// are drawn by the window itself, in the order their sections come (later
// ones above earlier ones); the standard progress bar is the common
// controls' bar, a child window above them all.
//
// Ownership: the control registry (gui_manager.h) owns the controls; they
// borrow the window's handle and the archive, which outlive them. Main
// thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "config/conf_stream.h"
#include "config/modular_engine.h"
#include "ui/button_look.h"
#include "ui/progress_fill.h"
#include "ui/skin.h"
#include "ui/ui_events.h"
#include "ui/win32/pictures.h"

namespace vask::win32 {

// What the registry holds; what the window draws and asks where the
// pointer is.
class TVaskComponent {
 public:
  virtual ~TVaskComponent() = default;
  // Draws what this control shows on the window's surface.
  virtual void Paint(Gdiplus::Graphics& Graphics) = 0;
  // Whether the point (window coordinates) is on a part of this control
  // that takes the pointer itself instead of dragging the window.
  virtual bool Takes(POINT) const { return false; }
};

class TVaskButton final : public TVaskComponent, public TUIButtonControl {
 public:
  TVaskButton(HWND Window, TConfStream& Archive, std::string Name);

  const std::string& Name() const { return fName; }
  // An empty name, or a file that cannot be read, changes nothing.
  void SetResourceNormal(const std::string& Name);
  void SetResourceHover(const std::string& Name);
  void SetResourceDown(const std::string& Name);
  void MoveTo(int Left, int Top);

  // The picture shown now, or null.
  Gdiplus::Bitmap* Shown() const;
  // The area the shown picture covers.
  RECT Bounds() const;
  bool Visible() const { return fVisible; }

  // The pointer's way over the button (the window tracks it).
  void Enter();
  void Leave();
  void Press();
  // True when the release completes a click; the caller then runs Click().
  bool Release(bool LeftButtonInside);
  void Click();

  // TVaskComponent
  void Paint(Gdiplus::Graphics& Graphics) override;
  bool Takes(POINT At) const override;

  // TUIButtonControl
  void SetVisible(bool Visible) override;
  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return fLook.Enabled(); }
  void SetOnClick(std::function<void()> Handler) override { CallbackClick = std::move(Handler); }

  const TSection* Data = nullptr;

 private:
  TPicture* Slot(TButtonLook::TSlot Slot);
  // Decodes `Name` into `Slot`; true when the file could be read.
  bool Load(const std::string& Name, TButtonLook::TSlot Slot, std::string* Bytes);
  // Repaints the area of the old and the new picture.
  void Changed(const RECT& Before);

  HWND fWindow;
  TConfStream& fArchive;
  std::string fName;
  TPicture fResObjNormal;
  TPicture fResObjHover;
  TPicture fResObjDown;
  TPicture fResObjDisable;
  TButtonLook fLook;
  int fLeft = 0;
  int fTop = 0;
  bool fVisible = true;
  std::function<void()> CallbackClick;
};

class TVaskLabel final : public TVaskComponent, public TUILabelControl {
 public:
  TVaskLabel(HWND Window, const TLabelSettings& Settings);
  ~TVaskLabel() override;
  TVaskLabel(const TVaskLabel&) = delete;
  TVaskLabel& operator=(const TVaskLabel&) = delete;

  // UTF-8; plain text.
  void SetText(const std::string& Text) override;
  const std::wstring& Text() const { return fText; }
  RECT Bounds() const { return fBounds; }

  void Paint(Gdiplus::Graphics& Graphics) override;

  const TSection* Data = nullptr;

 private:
  HWND fWindow;
  TLabelSettings fSettings;
  HFONT fFont = nullptr;
  RECT fBounds{};
  std::wstring fText;
};

// A progress bar: in picture mode a back picture and a front picture whose
// left part shows the progress; otherwise the standard progress control.
class TVaskProgressbar final : public TVaskComponent, public TUIProgressControl {
 public:
  TVaskProgressbar(HWND Window, TConfStream& Archive, const TProgressBarSettings& Settings);
  ~TVaskProgressbar() override;
  TVaskProgressbar(const TVaskProgressbar&) = delete;
  TVaskProgressbar& operator=(const TVaskProgressbar&) = delete;

  bool UseImage() const { return fUseImage; }
  // The standard control, or null in picture mode.
  HWND Classic() const { return fClassic; }
  uint32_t PartsComplete() const { return fFill.PartsComplete(); }
  uint32_t TotalParts() const { return fFill.TotalParts(); }
  int FillWidth() const { return fFill.FillWidth(); }
  RECT Bounds() const;

  void Paint(Gdiplus::Graphics& Graphics) override;

  // TUIProgressControl
  void SetVisible(bool Visible) override;
  void SetEnabled(bool Enabled) override;
  void SetPartsComplete(uint32_t Value) override;
  void SetTotalParts(uint32_t Value) override;

  const TSection* Data = nullptr;

 private:
  TPicture LoadPicture(const std::string& Name);
  void Repaint();

  HWND fWindow;
  const bool fUseImage;
  HWND fClassic = nullptr;
  TPicture fBack;
  TPicture fFront;
  int fLeft = 0;
  int fTop = 0;
  int fWidth = 0;
  int fHeight = 0;
  bool fVisible = true;
  TProgressFill fFill;
};

// The standard bar's position and maximum for counts beyond its int range.
int ClampedProgressValue(uint32_t Value);

// UTF-16 text of a program string (ANSI code page) or of UTF-8, for Windows calls.
std::wstring WideFromAnsi(const std::string& Text);
std::wstring WideFromUtf8(const std::string& Text);

}  // namespace vask::win32
