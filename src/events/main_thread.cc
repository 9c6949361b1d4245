#include "events/main_thread.h"

namespace vask {

void LoopInvoker::Invoke(const std::function<void()>& task) {
  if (std::this_thread::get_id() == main_) {
    task();
    return;
  }
  std::unique_lock lock(mutex_);
  // One hand-off at a time: a second caller waits for the first to finish.
  changed_.wait(lock, [&] { return cancelled_ || pending_ == nullptr; });
  if (cancelled_) return;
  pending_ = &task;
  done_ = false;
  changed_.notify_all();
  // A task already running must finish even after Cancel: it uses `task`.
  changed_.wait(lock, [&] { return done_ || (cancelled_ && !running_); });
  pending_ = nullptr;
  changed_.notify_all();
}

void LoopInvoker::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

bool LoopInvoker::RunPending(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return cancelled_ || (pending_ != nullptr && !done_ && !running_); };
  if (!changed_.wait_for(lock, wait, ready) || cancelled_) return false;
  const std::function<void()>* task = pending_;
  running_ = true;
  lock.unlock();
  (*task)();
  lock.lock();
  running_ = false;
  done_ = true;
  changed_.notify_all();
  return true;
}

}  // namespace vask
