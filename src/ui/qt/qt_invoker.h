// The window's hand-off from the event thread to the main thread: a call
// queued on the application's event loop, and a wait until it has run.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "events/main_thread.h"

namespace vask {

class TQtInvoker final : public MainThreadInvoker {
 public:
  TQtInvoker();
  // Runs `task` on the application's thread and returns once it ran. On
  // that thread itself it runs at once.
  void Invoke(const std::function<void()>& task) override;
  // Main thread: releases a waiting Invoke and drops every call still queued.
  void Cancel() override;

 private:
  // Shared with the queued calls, which may outlive this object in the
  // application's queue.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Cancelled = false;  // guarded by Lock
  };
  std::shared_ptr<TShared> fShared;
};

}  // namespace vask
