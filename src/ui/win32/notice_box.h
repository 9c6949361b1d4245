// A notice box on Windows: the system's web-browser control, hosted in a
// child window of the patcher's window through OLE (no extra runtime). It
// stays hidden until a page has loaded, and for good once a load failed; a
// loaded page's body has no border.
//
// Ownership: the control registry owns the box; the box owns its container
// window, its OLE site and its references to the control, and lets go of
// them all before it goes. Main thread (a single-threaded COM apartment).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "ui/win32/controls.h"

struct IOleObject;
struct IWebBrowser2;

namespace vask::win32 {

class TVaskNoticeBox final : public TVaskComponent {
 public:
  // The control placed on `Window` at `Area`, hidden. Created() says
  // whether the control exists; without it the box shows nothing.
  TVaskNoticeBox(HWND Window, RECT Area);
  ~TVaskNoticeBox() override;
  TVaskNoticeBox(const TVaskNoticeBox&) = delete;
  TVaskNoticeBox& operator=(const TVaskNoticeBox&) = delete;

  bool Created() const { return fBrowser != nullptr; }
  // Starts loading `URL` (UTF-8) from the message loop; the box shows once
  // it has loaded.
  void Navigate(const std::string& URL);
  // The message loop's part of Navigate.
  void NavigatePending();
  // The container window, shown exactly while a page is on view.
  HWND Container() const { return fContainer; }
  bool NavigationFailed() const { return fFailed; }

  // The box is a window of its own: the window draws nothing for it.
  void Paint(Gdiplus::Graphics&) override {}

 private:
  class TSite;
  friend class TSite;

  void Loaded();
  void Failed();

  HWND fContainer = nullptr;
  std::unique_ptr<TSite> fSite;
  IOleObject* fObject = nullptr;
  IWebBrowser2* fBrowser = nullptr;
  unsigned long fCookie = 0;  // the event connection
  std::wstring fPending;      // the address the loop is to load
  bool fFailed = false;
};

}  // namespace vask::win32
