#include "ui/win32/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <climits>

#include "platform/locale.h"

namespace vask::win32 {

namespace {

RECT Union(const RECT& A, const RECT& B) {
  RECT out;
  if (IsRectEmpty(&A)) return B;
  if (IsRectEmpty(&B)) return A;
  UnionRect(&out, &A, &B);
  return out;
}

void Repaint(HWND Window, const RECT& Area) {
  if (!IsRectEmpty(&Area)) InvalidateRect(Window, &Area, FALSE);
}

std::wstring FromUtf16(const std::u16string& Text) { return {Text.begin(), Text.end()}; }

// The standard bar passes the pointer on to the window, so that it drags
// the window as the picture surfaces do.
LRESULT CALLBACK ForwardPointer(HWND Control, UINT Message, WPARAM Wparam, LPARAM Lparam, UINT_PTR,
                                DWORD_PTR) {
  const bool pointer = Message == WM_LBUTTONDOWN || Message == WM_LBUTTONUP ||
                       Message == WM_LBUTTONDBLCLK || Message == WM_RBUTTONDOWN ||
                       Message == WM_RBUTTONUP || Message == WM_MOUSEMOVE;
  if (!pointer) return DefSubclassProc(Control, Message, Wparam, Lparam);
  // The position is relative to the bar and must be mapped to the parent: with the bar at (20,
  // 300), a press at (5, 4) becomes (25, 304). The macros keep the sign, which positions left of
  // or above the bar need.
  POINT at{GET_X_LPARAM(Lparam), GET_Y_LPARAM(Lparam)};
  HWND window = GetParent(Control);
  MapWindowPoints(Control, window, &at, 1);
  return SendMessageW(window, Message, Wparam, MAKELPARAM(at.x, at.y));
}

}  // namespace

std::wstring WideFromAnsi(const std::string& Text) { return FromUtf16(AnsiToUtf16(Text)); }
std::wstring WideFromUtf8(const std::string& Text) { return FromUtf16(Utf8ToUtf16(Text)); }

// The common control takes signed values, so 3000000000 becomes 2147483647 instead of a negative
// number.
int ClampedProgressValue(uint32_t Value) {
  return Value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(Value);
}

// ---------------------------------------------------------------- buttons

TVaskButton::TVaskButton(HWND Window, TConfStream& Archive, std::string Name)
    : fWindow(Window), fArchive(Archive), fName(std::move(Name)) {}

TPicture* TVaskButton::Slot(TButtonLook::TSlot Slot) {
  switch (Slot) {
    case TButtonLook::TSlot::kNormal: return &fResObjNormal;
    case TButtonLook::TSlot::kHover: return &fResObjHover;
    case TButtonLook::TSlot::kDown: return &fResObjDown;
    case TButtonLook::TSlot::kDisabled: return &fResObjDisable;
  }
  return &fResObjNormal;
}

Gdiplus::Bitmap* TVaskButton::Shown() const {
  // Slot hands out a changeable pointer for Load; the cast only lets this reading method share its
  // lookup.
  return const_cast<TVaskButton*>(this)->Slot(fLook.Shown())->get();
}

RECT TVaskButton::Bounds() const {
  const Gdiplus::Bitmap* picture = Shown();
  // Without a picture the area is empty, which Repaint skips and Takes never hits.
  if (picture == nullptr) return {fLeft, fTop, fLeft, fTop};
  auto* bitmap = const_cast<Gdiplus::Bitmap*>(picture);
  return {fLeft, fTop, fLeft + static_cast<LONG>(bitmap->GetWidth()),
          fTop + static_cast<LONG>(bitmap->GetHeight())};
}

bool TVaskButton::Load(const std::string& Name, TButtonLook::TSlot Which, std::string* Bytes) {
  if (Name.empty()) return false;
  std::optional<std::string> file = ReadSkinFile(fArchive, Name);
  if (!file) return false;
  TPicture& slot = *Slot(Which);
  // If decoding gives no picture, the slot is emptied and marked absent, yet the result is still
  // true, so SetResourceNormal goes on and drops the disabled picture as well.
  slot = DecodePicture(*file, PictureExtension(Name), {".jpg", ".png"});
  fLook.SetPresent(Which, slot != nullptr);
  if (Bytes != nullptr) *Bytes = std::move(*file);
  return true;
}

void TVaskButton::SetResourceNormal(const std::string& Name) {
  // Measured before the load, because the new picture may have another size: when 100 by 30 gives
  // way to 80 by 40, the union repaints 100 by 40 and no strip of the old one stays.
  const RECT before = Bounds();
  std::string bytes;
  if (!Load(Name, TButtonLook::TSlot::kNormal, &bytes)) return;
  const std::string extension = PictureExtension(Name);
  if (extension == ".png" && fResObjNormal) {
    // The disabled look is derived from the normal picture, so it has to be rebuilt when that one
    // changes. The PNG route also needs the file's bytes, which is why Load hands them back.
    fResObjDisable = DisabledPngPicture(*fResObjNormal, bytes);
  } else if (extension == ".jpg" && fResObjNormal) {
    fResObjDisable = CopyPicture(*fResObjNormal);
  } else {
    fResObjDisable.reset();
  }
  fLook.SetPresent(TButtonLook::TSlot::kDisabled, fResObjDisable != nullptr);
  fLook.NormalChanged();
  Changed(before);
}

void TVaskButton::SetResourceHover(const std::string& Name) {
  Load(Name, TButtonLook::TSlot::kHover, nullptr);
}

void TVaskButton::SetResourceDown(const std::string& Name) {
  Load(Name, TButtonLook::TSlot::kDown, nullptr);
}

void TVaskButton::MoveTo(int Left, int Top) {
  const RECT before = Bounds();
  fLeft = Left;
  fTop = Top;
  Changed(before);
}

void TVaskButton::Changed(const RECT& Before) { Repaint(fWindow, Union(Before, Bounds())); }

void TVaskButton::Enter() {
  const RECT before = Bounds();
  fLook.Enter();
  Changed(before);
}

void TVaskButton::Leave() {
  const RECT before = Bounds();
  fLook.Leave();
  Changed(before);
}

void TVaskButton::Press() {
  const RECT before = Bounds();
  fLook.Press();
  Changed(before);
}

bool TVaskButton::Release(bool LeftButtonInside) {
  const RECT before = Bounds();
  const bool click = fLook.Release(LeftButtonInside);
  Changed(before);
  return click;
}

void TVaskButton::Click() {
  // The action may close the window; nothing of this button is used after it.
  if (CallbackClick) {
    // The copy keeps the callable alive while it runs, even if the action replaces the handler or
    // destroys the button.
    const std::function<void()> action = CallbackClick;
    action();
  }
}

void TVaskButton::Paint(Gdiplus::Graphics& Graphics) {
  Gdiplus::Bitmap* picture = Shown();
  if (!fVisible || picture == nullptr) return;
  Graphics.DrawImage(picture, Gdiplus::Rect(fLeft, fTop, static_cast<INT>(picture->GetWidth()),
                                            static_cast<INT>(picture->GetHeight())));
}

// The whole picture rectangle counts, transparent pixels included, but not its right and bottom
// edges. A disabled button still takes the pointer; a hidden one does not.
bool TVaskButton::Takes(POINT At) const {
  const RECT bounds = Bounds();
  return fVisible && PtInRect(&bounds, At);
}

void TVaskButton::SetVisible(bool Visible) {
  fVisible = Visible;
  Repaint(fWindow, Bounds());
}

void TVaskButton::SetEnabled(bool Enabled) {
  const RECT before = Bounds();
  fLook.SetEnabled(Enabled);
  Changed(before);
}

// ----------------------------------------------------------------- labels

TVaskLabel::TVaskLabel(HWND Window, const TLabelSettings& Settings)
    : fWindow(Window), fSettings(Settings) {
  LOGFONTW face{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  // Points at the skin's 96 pixels an inch, not the screen's: the skin's
  // pictures are fixed pixels and its text must keep to them. Windows scales
  // the whole window instead (the manifest's GDI scaling); Wine reports its
  // own DPI to the program and would grow the text past its place.
  constexpr int kSkinPixelsPerInch = 96;
  face.lfHeight = -MulDiv(Settings.FontSize, kSkinPixelsPerInch, 72);
  face.lfWidth = 0;
  if (!Settings.FontName.empty()) {
    const std::wstring name = WideFromAnsi(Settings.FontName);
    lstrcpynW(face.lfFaceName, name.c_str(), LF_FACESIZE);
  }
  fFont = CreateFontIndirectW(&face);
  fBounds = {Settings.Left, Settings.Top, Settings.Left + Settings.Width,
             Settings.Top + Settings.Height};
  fText = WideFromAnsi(Settings.Text);
}

TVaskLabel::~TVaskLabel() {
  if (fFont != nullptr) DeleteObject(fFont);
}

void TVaskLabel::SetText(const std::string& Text) {
  const RECT before = fBounds;
  fText = WideFromUtf8(Text);
  if (fSettings.AutoResize) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, fFont);
    RECT need{0, 0, 0, 0};
    // DT_CALCRECT only measures, and it uses the font selected into the context, so the label's
    // font has to be in place first. The left and top edges stay where they are.
    DrawTextW(screen, fText.c_str(), static_cast<int>(fText.size()), &need,
              DT_CALCRECT | DT_NOPREFIX);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    fBounds.right = fBounds.left + need.right;
    fBounds.bottom = fBounds.top + need.bottom;
  }
  // Includes the former area, so a shorter text does not leave the end of a longer one behind.
  Repaint(fWindow, Union(before, fBounds));
}

void TVaskLabel::Paint(Gdiplus::Graphics& Graphics) {
  if (fText.empty()) return;
  // Graphics cannot be used until ReleaseHDC, so the text is drawn entirely with GDI in between,
  // and the former font goes back before the context does.
  HDC dc = Graphics.GetHDC();
  HGDIOBJ old = SelectObject(dc, fFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, static_cast<COLORREF>(fSettings.FontColor & 0xFFFFFFu));
  // DT_NOPREFIX shows an ampersand as it is, and DT_NOCLIP lets text run past the label's bounds.
  UINT format = DT_TOP | DT_NOPREFIX | DT_NOCLIP;
  if (fSettings.Alignment == TLabelAlignment::kLeft) format |= DT_LEFT;
  if (fSettings.Alignment == TLabelAlignment::kCenter) format |= DT_CENTER;
  if (fSettings.Alignment == TLabelAlignment::kRight) format |= DT_RIGHT;
  RECT area = fBounds;
  DrawTextW(dc, fText.c_str(), static_cast<int>(fText.size()), &area, format);
  SelectObject(dc, old);
  Graphics.ReleaseHDC(dc);
}

// ---------------------------------------------------------- progress bars

TVaskProgressbar::TVaskProgressbar(HWND Window, TConfStream& Archive,
                                   const TProgressBarSettings& Settings)
    : fWindow(Window), fUseImage(Settings.PictureMode) {
  fLeft = Settings.Left;
  fTop = Settings.Top;
  fWidth = Settings.Width;
  fHeight = Settings.Height;
  if (fUseImage) {
    const auto load = [&Archive](const std::string& Name) -> TPicture {
      std::optional<std::string> file = ReadSkinFile(Archive, Name);
      if (!file) return nullptr;
      return DecodePicture(*file, PictureExtension(Name), {".bmp", ".jpg", ".jpeg", ".png"});
    };
    // Loaded pictures override the configured size, the front one last: a back of 300 by 20 and a
    // front of 296 by 16 give a bar of 296 by 16.
    fBack = load(Settings.BackImage);
    if (fBack) {
      fWidth = static_cast<int>(fBack->GetWidth());
      fHeight = static_cast<int>(fBack->GetHeight());
    }
    fFront = load(Settings.FrontImage);
    if (fFront) {
      fWidth = static_cast<int>(fFront->GetWidth());
      fHeight = static_cast<int>(fFront->GetHeight());
    }
    // Set after both loads, so that the fill gets the final width.
    fFill.SetWidth(fWidth);
    return;
  }
  fClassic =
      CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, fLeft, fTop,
                      fWidth, fHeight, Window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (fClassic == nullptr) return;
  SetWindowSubclass(fClassic, &ForwardPointer, 1, 0);
  SendMessageW(fClassic, PBM_SETSTEP, 2, 0);
  SendMessageW(fClassic, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(Settings.BarColor & 0xFFFFFF));
}

TVaskProgressbar::~TVaskProgressbar() {
  // Windows destroys child windows with their parent, so the bar may be gone already.
  if (fClassic == nullptr || !IsWindow(fClassic)) return;
  RemoveWindowSubclass(fClassic, &ForwardPointer, 1);
  DestroyWindow(fClassic);
}

RECT TVaskProgressbar::Bounds() const { return {fLeft, fTop, fLeft + fWidth, fTop + fHeight}; }

void TVaskProgressbar::Repaint() { vask::win32::Repaint(fWindow, Bounds()); }

void TVaskProgressbar::Paint(Gdiplus::Graphics& Graphics) {
  // The standard bar is a child window and paints itself.
  if (!fUseImage || !fVisible) return;
  if (fBack) {
    Graphics.DrawImage(fBack.get(), Gdiplus::Rect(fLeft, fTop, static_cast<INT>(fBack->GetWidth()),
                                                  static_cast<INT>(fBack->GetHeight())));
  }
  const int fill = fFill.FillWidth();
  if (fFront && fill > 0) {
    // The front picture is not scaled: the fill shows its left part.
    Graphics.DrawImage(fFront.get(), Gdiplus::Rect(fLeft, fTop, fill, fHeight), 0, 0, fill, fHeight,
                       Gdiplus::UnitPixel);
  }
}

void TVaskProgressbar::SetVisible(bool Visible) {
  fVisible = Visible;
  if (fClassic != nullptr) ShowWindow(fClassic, Visible ? SW_SHOWNA : SW_HIDE);
  Repaint();
}

void TVaskProgressbar::SetEnabled(bool Enabled) {
  if (fClassic != nullptr) EnableWindow(fClassic, Enabled ? TRUE : FALSE);
}

void TVaskProgressbar::SetPartsComplete(uint32_t Value) {
  // The fill is given the full count; only the standard bar gets the clamped one.
  fFill.SetPartsComplete(Value);
  if (fClassic != nullptr) {
    SendMessageW(fClassic, PBM_SETPOS, static_cast<WPARAM>(ClampedProgressValue(Value)), 0);
  }
  Repaint();
}

void TVaskProgressbar::SetTotalParts(uint32_t Value) {
  fFill.SetTotalParts(Value);
  if (fClassic != nullptr) {
    SendMessageW(fClassic, PBM_SETRANGE32, 0, ClampedProgressValue(Value));
  }
  Repaint();
}

}  // namespace vask::win32
