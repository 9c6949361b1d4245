/*
 * Passes progress state and value for one window to the shell's taskbar object, which the
 * constructor obtains; if that fails, `fList` stays null and both setters do nothing.
 */
#include "ui/win32/taskbar.h"

#include <shobjidl.h>

namespace vask::win32 {

TTaskbarListSink::TTaskbarListSink(HWND Window) : fWindow(Window) {
  void* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              &list))) {
    return;
  }
  fList = static_cast<ITaskbarList3*>(list);
  // An object that fails to initialise is given back at once, so a non-null `fList` means one that
  // is ready.
  if (FAILED(fList->HrInit())) {
    fList->Release();
    fList = nullptr;
  }
}

TTaskbarListSink::~TTaskbarListSink() {
  if (fList != nullptr) fList->Release();
}

void TTaskbarListSink::SetState(TState State) {
  if (fList == nullptr) return;
  TBPFLAG flag = TBPF_NOPROGRESS;
  if (State == TState::kIndeterminate) flag = TBPF_INDETERMINATE;
  if (State == TState::kNormal) flag = TBPF_NORMAL;
  fList->SetProgressState(fWindow, flag);
}

void TTaskbarListSink::SetValue(uint32_t Done, uint32_t Total) {
  if (fList != nullptr) fList->SetProgressValue(fWindow, Done, Total);
}

}  // namespace vask::win32
