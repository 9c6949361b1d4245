// The hand-off from the event thread to the main thread on Windows: the
// task is posted to a message-only window that the main thread's message
// loop serves, and the caller waits until it has run.
//
// Ownership: created on the main thread, which must run a message loop while
// another thread may Invoke; it outlives every thread that calls it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "events/main_thread.h"

namespace vask::win32 {

class TWin32Invoker final : public MainThreadInvoker {
 public:
  TWin32Invoker();
  ~TWin32Invoker() override;
  TWin32Invoker(const TWin32Invoker&) = delete;
  TWin32Invoker& operator=(const TWin32Invoker&) = delete;

  void Invoke(const std::function<void()>& task) override;
  void Cancel() override;

  // Main thread: runs `task` from the message loop soon, without waiting.
  void Post(std::function<void()> task);

 private:
  struct TShared;
  struct TPosted;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::shared_ptr<TShared> fShared;
  HWND fWindow = nullptr;
  DWORD fMainThread = 0;
};

}  // namespace vask::win32
