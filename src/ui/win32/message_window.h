// A message-only window: no place on the screen, only a queue that the main
// thread's message loop serves, for work and notifications that arrive
// without a window of their own.
#pragma once

#include <windows.h>

namespace vask::win32 {

// A new message-only window of class `ClassName` (registered on first use)
// whose messages go to `Procedure`, with `Owner` as its user data; null
// when Windows refuses it. The caller destroys it.
HWND CreateMessageWindow(const wchar_t* ClassName, WNDPROC Procedure, void* Owner);

// The `Owner` a message-only window was made with.
template <typename T>
T* MessageWindowOwner(HWND Window) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

}  // namespace vask::win32
