/*
 * Runs the patcher window from creation to quit. The constructor builds it hidden, with its
 * controls, background, size and shape; Show makes it visible and, the first time, starts the
 * taskbar progress and the worker. Messages arrive at WindowProc, which finds the form in the
 * window's user data and hands them to Handle, which sends them on to painting, the timers or the
 * mouse methods. Those share `fPressed`, `fDragging` and `fHot`: one press starts either a button
 * press or a drag. WM_CLOSE hides the window and ends the message loop, while the destructor
 * destroys it.
 */
#include "ui/win32/vask_form.h"

#include <windowsx.h>

#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "ui/skin.h"
#include "ui/win32/notice_box.h"
#include "ui/window_shape.h"

namespace vask::win32 {

namespace {

// The same colour as kWindowColourKey in window_shape.h, so the two must change together. COLORREF
// stores blue above red, which makes no difference here as the three channels are equal.
constexpr COLORREF kColourKey = RGB(0x3C, 0x3C, 0x3C);

// The shell's announcement that the window's taskbar button exists.
UINT TaskbarButtonCreated() {
  // The number is assigned at run time, so Handle has to compare it under `default` and cannot use
  // it as a case label.
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void RegisterFormClass() {
  // The static runs the registration once per process; later forms find the class already there.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // Without this style Windows sends a second plain press in place of the double-click messages
    // that Handle tells apart.
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    window_class.lpszClassName = kFormClassName;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

DWORD WindowStyle(TBorderStyle Border) {
  switch (Border) {
    case TBorderStyle::kNone: return WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    case TBorderStyle::kSizeable: return WS_OVERLAPPEDWINDOW;
    case TBorderStyle::kSingle: break;
  }
  return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
}

// The left button alone: no other button, no modifier key.
bool LeftAlone(WPARAM Keys) { return Keys == MK_LBUTTON && GetKeyState(VK_MENU) >= 0; }

}  // namespace

// Order matters: the window must exist before the controls that are given its handle, and size,
// position and region wait for the background they are worked out from. If no window can be
// created, it returns early with BackgroundFailed() set and `fGUIManager` null, which other
// methods test for.
TVaskForm::TVaskForm(const TWindowContext& Context, TConfStream& Archive, TTaskbarFactory Taskbar)
    : fContext(Context),
      fArchive(Archive),
      fTaskbarFactory(std::move(Taskbar)),
      fTimer(*this),
      fDragFade(fTimer, Context.Options.Window.DragHandling(), Context.Options.Window.FadeOnDrag(),
                [this](int alpha) { SetAlpha(alpha); }) {
  const TEmbedOptions& options = Context.Options;
  SetCurrentDir(Context.ClientFolder);
  Ext = PictureExtension(options.Window.Background());

  RegisterFormClass();
  const TBorderStyle border = BorderStyleOf(options.Window.Style());
  const DWORD style = WindowStyle(border);
  const std::wstring title = WideFromAnsi(options.Misc.Title());
  fWindow = CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, kFormClassName, title.c_str(), style,
                            0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (fWindow == nullptr) {
    fBackgroundFailed = true;
    return;
  }
  // The pointer goes in before the procedure that reads it, so WindowProc finds the form from its
  // first message on.
  SetWindowLongPtrW(fWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(fWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  // A layered window does not become visible until its attributes have been set once, even after
  // ShowWindow.
  SetLayeredWindowAttributes(fWindow, kColourKey, TDragFade::kOpaque, LWA_COLORKEY | LWA_ALPHA);

  fGUIManager = std::make_unique<TGUIManager>(Context.ConfigParser, fWindow, Archive, options,
                                              Context.GUIEvents);
  Context.Script.ScriptMainForm().Publish(*this);

  LoadBackground();
  TWindowSize size{fBackgroundWidth, fBackgroundHeight};
  if (fBackgroundUndecodable) {
    // Without a picture the window is as large as its controls need.
    std::vector<TWindowRect> controls;
    for (const auto& control : fGUIManager->Stack()) {
      // Stays empty for a control of any other kind, and ControlsWindowSize passes over empty
      // areas.
      RECT area{};
      if (auto* button = dynamic_cast<TVaskButton*>(control.get())) area = button->Bounds();
      if (auto* label = dynamic_cast<TVaskLabel*>(control.get())) area = label->Bounds();
      if (auto* bar = dynamic_cast<TVaskProgressbar*>(control.get())) area = bar->Bounds();
      controls.push_back({area.left, area.top, area.right - area.left, area.bottom - area.top});
    }
    size = ControlsWindowSize(controls);
  }
  // The picture fills the client area; a frame comes around it.
  RECT outer{0, 0, size.Width, size.Height};
  // The client area starts at (0, 0), so a frame pushes left and top below zero. With borders of 8
  // and 31 above, a 400 by 300 client gives (-8, -31, 408, 308), a window of 416 by 339.
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_LAYERED | WS_EX_APPWINDOW);
  const TWindowSize window{outer.right - outer.left, outer.bottom - outer.top};
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const TWindowPoint at = CentredWindowPosition(
      {work.left, work.top, work.right - work.left, work.bottom - work.top}, window);
  SetWindowPos(fWindow, nullptr, at.X, at.Y, window.Width, window.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);

  if (fBackground && Ext == ".bmp") {
    // The region is in window coordinates: the client area starts inside
    // the frame.
    const int dx = -outer.left;
    const int dy = -outer.top;
    Gdiplus::Bitmap& picture = *fBackground;
    const auto strips =
        BitmapWindowStrips(fBackgroundWidth, fBackgroundHeight,
                           [&picture](int x, int y) { return PixelColour(picture, x, y); });
    // CombineRgn needs an existing destination, so the union starts from an empty region.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (const TWindowStrip& strip : strips) {
      // With dx 8 and dy 31, a strip in column 0, rows 2 up to 5, covers column 8, rows 33 up to
      // 36. GDI leaves out the right and bottom edges, which matches the strip's exclusive Bottom.
      HRGN part = CreateRectRgn(dx + strip.X, dy + strip.Top, dx + strip.X + 1, dy + strip.Bottom);
      CombineRgn(region, region, part, RGN_OR);
      DeleteObject(part);
    }
    RECT box{};
    // A picture wholly of the key colour yields an empty region, which would hide the window
    // altogether; it then keeps its full rectangle, and the region is still ours to delete.
    if (GetRgnBox(region, &box) != NULLREGION) {
      SetWindowRgn(fWindow, region, TRUE);  // the window owns it now
    } else {
      DeleteObject(region);
    }
  }
}

// Takes things down in reverse: scripts lose the window first, then the timers stop while the
// handle is still valid. A form that never got a window was never published, so it has nothing to
// undo.
TVaskForm::~TVaskForm() {
  if (fWindow == nullptr) return;
  fContext.Script.ScriptMainForm().Withdraw();
  for (uintptr_t id = 1; id <= fTimer.HighestID(); ++id) fTimer.Kill(id);
  SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
  // The default procedure takes over before DestroyWindow, so the messages sent during destruction
  // no longer reach this half-dismantled form.
  SetWindowLongPtrW(fWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
  DestroyWindow(fWindow);
  fWindow = nullptr;
}

// Keeps two outcomes apart: a file that cannot be read sets `fBackgroundFailed`, while one that
// gives no picture sets `fBackgroundUndecodable`. Both leave the background's width and height at
// 0.
void TVaskForm::LoadBackground() {
  std::optional<std::string> file = ReadSkinFile(fArchive, fContext.Options.Window.Background());
  if (!file) {
    fBackgroundFailed = true;
    return;
  }
  fBackground = DecodePicture(*file, Ext, {".jpg", ".png", ".bmp"});
  if (!fBackground) {
    fBackgroundUndecodable = true;
    return;
  }
  fBackgroundWidth = static_cast<int>(fBackground->GetWidth());
  fBackgroundHeight = static_cast<int>(fBackground->GetHeight());
}

void TVaskForm::Show() {
  if (fWindow == nullptr) return;
  ShowWindow(fWindow, SW_SHOWNORMAL);
  UpdateWindow(fWindow);
  SetForegroundWindow(fWindow);
  if (fShown) return;
  fShown = true;
  // The shell may never announce a button (no taskbar): the progress
  // starts with the window, and each announcement starts it afresh.
  CreateTaskbarProgress();
  // The worker comes last, when the progress display is already in place.
  if (fContext.Worker != nullptr) fContext.Worker->Start();
}

void TVaskForm::Close() {
  // Posted, not sent: the caller, perhaps a button's click, returns before WM_CLOSE is handled.
  if (fWindow != nullptr) PostMessageW(fWindow, WM_CLOSE, 0, 0);
}

void TVaskForm::Minimize() {
  if (fWindow != nullptr) ShowWindow(fWindow, SW_MINIMIZE);
}

bool TVaskForm::Navigate(const std::string& Control, const std::string& URL) {
  if (!fGUIManager) return false;
  // The cast gives null both for an unknown name and for a control that is not a notice box.
  auto* box = dynamic_cast<TVaskNoticeBox*>(fGUIManager->Find(Control));
  if (box == nullptr) return false;
  box->Navigate(AnsiToUtf8(URL));
  return true;
}

void TVaskForm::CreateTaskbarProgress() {
  // The old progress goes first because it holds a bare pointer to the sink that the next line
  // replaces.
  fVirtualProgress.reset();
  fTaskbarSink = fTaskbarFactory ? fTaskbarFactory(fWindow) : nullptr;
  fVirtualProgress = std::make_unique<TVaskVirtualProgressbar>(fTaskbarSink.get());
  if (fTaskbarEventsRegistered) return;
  fTaskbarEventsRegistered = true;
  // Registered once, although the progress may be replaced later: the lambda looks up
  // `fVirtualProgress` on each call and so finds the current one.
  RegisterTaskbarEvents(
      fContext.EventManager, [this] { return fVirtualProgress.get(); },
      fContext.Options.Misc.HideProgressBarWhenFinish());
}

void TVaskForm::SetAlpha(int Alpha) {
  if (fWindow != nullptr) {
    // Both flags are given each time; with LWA_ALPHA alone the colour key would stop working
    // during a fade.
    SetLayeredWindowAttributes(fWindow, kColourKey, static_cast<BYTE>(Alpha),
                               LWA_COLORKEY | LWA_ALPHA);
  }
}

void TVaskForm::StartTimer(uintptr_t ID, unsigned Elapse) {
  // With no callback, the timer arrives as WM_TIMER, which Handle passes to `fTimer` with this ID.
  if (fWindow != nullptr) SetTimer(fWindow, ID, Elapse, nullptr);
}

void TVaskForm::StopTimer(uintptr_t ID) {
  if (fWindow != nullptr) KillTimer(fWindow, ID);
}

std::string TVaskForm::Title() const {
  const int length = GetWindowTextLengthW(fWindow);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The reported length can exceed the real one, so the text is cut to the count actually copied,
  // without the terminator.
  text.resize(static_cast<size_t>(GetWindowTextW(fWindow, text.data(), length + 1)));
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

void TVaskForm::SetTitle(const std::string& title) {
  SetWindowTextW(fWindow, WideFromUtf8(title).c_str());
}

int TVaskForm::Width() const {
  RECT client{};
  GetClientRect(fWindow, &client);
  return client.right;
}

int TVaskForm::Height() const {
  RECT client{};
  GetClientRect(fWindow, &client);
  return client.bottom;
}

void TVaskForm::SetWidth(int width) {
  // Scripts count in client pixels but SetWindowPos wants the outer size, so the frame is added
  // according to the window's present styles.
  RECT outer{0, 0, width, Height()};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(fWindow, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(fWindow, GWL_EXSTYLE)));
  SetWindowPos(fWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TVaskForm::SetHeight(int height) {
  RECT outer{0, 0, Width(), height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(fWindow, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(fWindow, GWL_EXSTYLE)));
  SetWindowPos(fWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TVaskButton* TVaskForm::ButtonAt(POINT At) const {
  if (!fGUIManager) return nullptr;
  const auto& stack = fGUIManager->Stack();
  // Walks from the end because later controls are painted on top. The first one that takes the
  // point decides: if it is not a button the result is null, even with a button beneath it.
  for (auto control = stack.rbegin(); control != stack.rend(); ++control) {
    if ((*control)->Takes(At)) return dynamic_cast<TVaskButton*>(control->get());
  }
  return nullptr;
}

void TVaskForm::SetHot(TVaskButton* Button) {
  // Repeated moves over one button stop here, so Enter and Leave come once per crossing.
  if (Button == fHot) return;
  if (fHot != nullptr) fHot->Leave();
  fHot = Button;
  if (fHot != nullptr) fHot->Enter();
}

void TVaskForm::MouseDown(WPARAM Keys, POINT At, bool Left, bool Double) {
  if (TVaskButton* button = ButtonAt(At)) {
    // A button keeps the pointer until the release, and never drags.
    fPressed = button;
    SetCapture(fWindow);
    button->Press();
    return;
  }
  const bool left_alone = Left && !Double && LeftAlone(Keys);
  fDragFade.Press(left_alone, At.x, At.y);
  if (left_alone) {
    fDragging = true;
    SetCapture(fWindow);
  }
}

void TVaskForm::MouseMove(WPARAM Keys, POINT At) {
  // Windows reports the pointer leaving once per request; WM_MOUSELEAVE clears the flag and the
  // next move asks again.
  if (!fTracking) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, fWindow, 0};
    fTracking = TrackMouseEvent(&track) != FALSE;
  }
  // Hover is frozen while a button is held; MouseUp brings it up to date.
  if (fPressed != nullptr) return;
  if (fDragging) {
    RECT area{};
    GetWindowRect(fWindow, &area);
    int left = area.left;
    int top = area.top;
    if (fDragFade.Move(LeftAlone(Keys), At.x, At.y, left, top)) {
      SetWindowPos(fWindow, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return;
  }
  SetHot(ButtonAt(At));
}

void TVaskForm::MouseUp(POINT At, bool Left) {
  if (TVaskButton* button = fPressed) {
    fPressed = nullptr;
    ReleaseCapture();
    const bool click = button->Release(Left && button->Takes(At));
    SetHot(ButtonAt(At));
    if (click) button->Click();  // last: it may close the window
    return;
  }
  fDragFade.Release();
  if (fDragging) {
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that handler would
    // otherwise release the drag a second time.
    fDragging = false;
    ReleaseCapture();
  }
}

void TVaskForm::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(fWindow, &paint);
  RECT client{};
  GetClientRect(fWindow, &client);
  const int width = client.right;
  const int height = client.bottom;
  if (width > 0 && height > 0) {
    // Drawn off screen, then copied in one go: no flicker while the fill
    // moves or a button changes.
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP surface = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(memory, surface);
    {
      // Where the picture is transparent the key colour shows through, and the window is
      // see-through there.
      HBRUSH base = fBackground ? CreateSolidBrush(kColourKey) : GetSysColorBrush(COLOR_BTNFACE);
      FillRect(memory, &client, base);
      // Only the brush made here is deleted; the system colour brush belongs to Windows.
      if (fBackground) DeleteObject(base);
      // Lives only inside the inner block, so its drawing is finished before BitBlt reads the
      // surface and the DC is deleted.
      Gdiplus::Graphics graphics(memory);
      if (fBackground) {
        // The explicit size in pixels keeps GDI+ from scaling the picture by the resolution stored
        // in its file.
        graphics.DrawImage(fBackground.get(),
                           Gdiplus::Rect(0, 0, fBackgroundWidth, fBackgroundHeight));
      }
      if (fGUIManager) {
        for (const auto& control : fGUIManager->Stack()) control->Paint(graphics);
      }
    }
    BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC.
    SelectObject(memory, old);
    DeleteObject(surface);
    DeleteDC(memory);
  }
  EndPaint(fWindow, &paint);
}

LRESULT CALLBACK TVaskForm::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* form = reinterpret_cast<TVaskForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return form->Handle(message, wparam, lparam);
}

LRESULT TVaskForm::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Read as signed values: while the mouse is captured, a point 5 pixels left of the window is -5,
  // where LOWORD would give 65531.
  const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (message) {
    case WM_PAINT: Paint(); return 0;
    // Claims the erasing is done, as Paint covers the whole client area; a separate erase would
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_TIMER: fTimer.Tick(wparam); return 0;
    case WM_LBUTTONDOWN: MouseDown(wparam, at, true, false); return 0;
    case WM_LBUTTONDBLCLK: MouseDown(wparam, at, true, true); return 0;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: MouseDown(wparam, at, false, false); return 0;
    case WM_MOUSEMOVE: MouseMove(wparam, at); return 0;
    case WM_LBUTTONUP: MouseUp(at, true); return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: MouseUp(at, false); return 0;
    case WM_MOUSELEAVE:
      fTracking = false;
      if (fPressed == nullptr) SetHot(nullptr);
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the pointer: a drag or a press ends there.
      if (fDragging) {
        fDragging = false;
        fDragFade.Release();
      }
      return 0;
    // Goes on to DefWindowProcW, which sets the keyboard focus on activation.
    case WM_ACTIVATE: NotActive = LOWORD(wparam) == WA_INACTIVE; break;
    // Does not go on to DefWindowProcW, which would destroy the window here; it is only hidden,
    // and the form stays valid until its owner deletes it.
    case WM_CLOSE:
      if (fContext.GUIEvents != nullptr && !fContext.GUIEvents->CanClose()) return 0;
      if (fGUIManager) fGUIManager->Release();
      ShowWindow(fWindow, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      if (message == TaskbarButtonCreated()) {
        CreateTaskbarProgress();
        return 0;
      }
      break;
  }
  return DefWindowProcW(fWindow, message, wparam, lparam);
}

}  // namespace vask::win32
