// Taskbar progress on Windows: the taskbar button of the window, through the
// shell's ITaskbarList3, created once the shell has announced the button.
//
// Ownership: the window owns the sink; the sink holds one reference to the
// shell object. Main thread (COM initialised as a single-threaded apartment).
#pragma once

#include <windows.h>

#include "ui/taskbar_progress.h"

struct ITaskbarList3;

namespace vask::win32 {

class TTaskbarListSink final : public TTaskbarSink {
 public:
  explicit TTaskbarListSink(HWND Window);
  ~TTaskbarListSink() override;
  TTaskbarListSink(const TTaskbarListSink&) = delete;
  TTaskbarListSink& operator=(const TTaskbarListSink&) = delete;

  // Whether the shell answered; without it nothing is shown.
  bool ok() const { return fList != nullptr; }

  void SetState(TState State) override;
  void SetValue(uint32_t Done, uint32_t Total) override;

 private:
  HWND fWindow;
  ITaskbarList3* fList = nullptr;
};

}  // namespace vask::win32
