#include "ui/win32/invoker.h"

#include "ui/win32/message_window.h"

namespace vask::win32 {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VaskPatcherInvoker";

}  // namespace

struct TWin32Invoker::TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Cancelled = false;
};

// What a posted message carries: the task and, for a waiting caller, where
// it learns that the task ran.
struct TWin32Invoker::TPosted {
  std::function<void()> Task;
  std::shared_ptr<TShared> Shared;
  std::shared_ptr<bool> Done;  // null: nobody waits
};

TWin32Invoker::TWin32Invoker()
    : fShared(std::make_shared<TShared>()), fMainThread(GetCurrentThreadId()) {
  fWindow = CreateMessageWindow(kClassName, &WindowProc, this);
}

TWin32Invoker::~TWin32Invoker() {
  Cancel();
  if (fWindow == nullptr) return;
  // Tasks still queued are dropped with their messages.
  MSG message;
  while (PeekMessageW(&message, fWindow, kRunTask, kRunTask, PM_REMOVE)) {
    const std::unique_ptr<TPosted> dropped(reinterpret_cast<TPosted*>(message.lParam));
  }
  DestroyWindow(fWindow);
}

LRESULT CALLBACK TWin32Invoker::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message != kRunTask) return DefWindowProcW(window, message, wparam, lparam);
  const std::unique_ptr<TPosted> posted(reinterpret_cast<TPosted*>(lparam));
  {
    std::lock_guard<std::mutex> lock(posted->Shared->Lock);
    // A waiting caller that was released no longer wants it run.
    if (posted->Done && posted->Shared->Cancelled) return 0;
  }
  posted->Task();
  if (posted->Done) {
    {
      std::lock_guard<std::mutex> lock(posted->Shared->Lock);
      *posted->Done = true;
    }
    posted->Shared->Changed.notify_all();
  }
  return 0;
}

void TWin32Invoker::Invoke(const std::function<void()>& task) {
  if (GetCurrentThreadId() == fMainThread) {
    task();
    return;
  }
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    if (fShared->Cancelled || fWindow == nullptr) return;
  }
  auto posted = std::make_unique<TPosted>(TPosted{task, fShared, done});
  if (!PostMessageW(fWindow, kRunTask, 0, reinterpret_cast<LPARAM>(posted.get()))) return;
  (void)posted.release();  // the window procedure owns it now
  std::unique_lock<std::mutex> lock(fShared->Lock);
  fShared->Changed.wait(lock, [&] { return *done || fShared->Cancelled; });
}

void TWin32Invoker::Cancel() {
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    fShared->Cancelled = true;
  }
  fShared->Changed.notify_all();
}

void TWin32Invoker::Post(std::function<void()> task) {
  if (fWindow == nullptr) return;
  auto posted = std::make_unique<TPosted>(TPosted{std::move(task), fShared, nullptr});
  if (PostMessageW(fWindow, kRunTask, 0, reinterpret_cast<LPARAM>(posted.get()))) {
    (void)posted.release();  // the window procedure owns it now
  }
}

}  // namespace vask::win32
