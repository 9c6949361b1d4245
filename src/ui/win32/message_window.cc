/*
 * Creates a window under HWND_MESSAGE and ties it to an owner object through its user data.
 */
#include "ui/win32/message_window.h"

namespace vask::win32 {

HWND CreateMessageWindow(const wchar_t* ClassName, WNDPROC Procedure, void* Owner) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = ClassName;
  // A second registration of the class fails harmlessly.
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  // Messages sent during CreateWindowExW arrive before this, so Procedure must cope with a null
  // owner.
  if (window != nullptr)
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Owner));
  return window;
}

}  // namespace vask::win32
