#include "app/win32_front_end.h"

#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "startup/app_paths.h"
#include "ui/music.h"
#include "ui/skin.h"
#include "ui/win32/controls.h"
#include "ui/win32/music.h"
#include "ui/win32/taskbar.h"

namespace vask {

namespace {

// COM for this thread (the browser control, the taskbar and the shell
// need a single-threaded apartment), for the life of the object.
class TComApartment {
 public:
  TComApartment() : fOk(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~TComApartment() {
    if (fOk) CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;

 private:
  bool fOk;
};

std::unique_ptr<TTaskbarSink> ShellTaskbar(HWND Window) {
  auto sink = std::make_unique<win32::TTaskbarListSink>(Window);
  if (!sink->ok()) return nullptr;
  return sink;
}

}  // namespace

TWin32FrontEnd::TWin32FrontEnd(win32::TVaskForm::TTaskbarFactory Taskbar)
    : fTaskbar(Taskbar ? std::move(Taskbar) : win32::TVaskForm::TTaskbarFactory(&ShellTaskbar)) {}

void TWin32FrontEnd::ShowBox(const std::string& Text, bool IsError) {
  const std::wstring caption = win32::WideFromAnsi(kStartupCaption);
  HWND owner = fForm != nullptr ? fForm->Handle() : nullptr;
  ::MessageBoxW(owner, win32::WideFromUtf8(Text).c_str(), caption.c_str(),
                MB_OK | (IsError ? MB_ICONERROR : 0));
}

void TWin32FrontEnd::ShowMessage(const std::string& Text, bool IsError) {
  ShowBox(AnsiToUtf8(Text), IsError);
}

void TWin32FrontEnd::Alert(const std::string& text) { ShowBox(text, false); }

void TWin32FrontEnd::ShowMessage(const std::string& Text) { ShowBox(AnsiToUtf8(Text), false); }

int TWin32FrontEnd::RunNormal(TMainObject& Main, TConfStream& Archive) {
  TComApartment com;
  win32::TGdiplus gdiplus;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The taskbar groups the window under the patcher's own name.
  SetCurrentProcessExplicitAppUserModelID(L"Vask.Patcher");

  int exit_code = 0;
  {
    win32::TVaskForm form(Main.WindowContext(), Archive, fTaskbar);
    if (form.BackgroundFailed()) {
      ShowMessage(kBackgroundFailedText, false);
      fInvoker.Cancel();
      return kStartupFailed;
    }
    fForm = &form;
    Main.SetShutdownHandler([this] {
      if (fForm != nullptr) fForm->Close();
    });
    // The end of a run flashes the window's taskbar button.
    Main.Worker()->SetOnFinished([this] {
      fInvoker.Post([this] {
        if (fForm == nullptr) return;
        FLASHWINFO flash{sizeof flash, fForm->Handle(), FLASHW_TRAY | FLASHW_TIMERNOFG, 10, 0};
        FlashWindowEx(&flash);
      });
    });
    form.Show();  // the first show starts the worker

    TVaskPlayer* playing = nullptr;
    TVaskPlayer player(Main.LocalOptions->BGM, [&playing] {
      return std::make_unique<win32::TMciOutput>([&playing](int state) {
        if (playing != nullptr) playing->PlayStateChange(state);
      });
    });
    playing = &player;
    player.Play();

    if (form.BackgroundUndecodable()) {
      // Told once the loop runs, so that the window keeps working behind it.
      fInvoker.Post([this] { ShowMessage(kBackgroundFailedText, false); });
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    exit_code = static_cast<int>(message.wParam);
    // Nothing reaches the window any more: events still coming from the
    // pipeline are dropped while it winds down.
    fInvoker.Cancel();
    playing = nullptr;
    fForm = nullptr;
  }
  return exit_code;
}

void TWin32FrontEnd::Open(const std::string& Target, bool) {
  if (Target.empty()) return;
  if (IsAddress(Target)) {
    (void)OpenWithDesktop(AnsiToUtf8(Target));
    return;
  }
  // A program or a document, relative to the patcher's folder.
  const bool absolute = Target.size() > 1 && (Target[1] == ':' || Target[0] == '\\');
  const std::string path = absolute ? Target : AppPath() + Target;
  (void)OpenWithDesktop(AnsiToUtf8(ToNativePath(path)));
}

void TWin32FrontEnd::StartClient(const std::string& Program, const std::string& Parameters) {
  // A client that cannot start still ends the patcher: nothing to show.
  (void)StartClientProgram(Program, Parameters);
}

void TWin32FrontEnd::Minimize() {
  if (fForm != nullptr) fForm->Minimize();
}

void TWin32FrontEnd::Shutdown() {
  if (fForm != nullptr) fForm->Close();
}

bool TWin32FrontEnd::Navigate(const std::string& Control, const std::string& URL) {
  return fForm != nullptr && fForm->Navigate(Control, URL);
}

}  // namespace vask
