// The hand-off of work from the event thread to the main (UI) thread. The
// window implements it with the toolkit's queued calls; the console front end
// and the tests use LoopInvoker, whose main thread serves hand-offs in a loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vask {

class MainThreadInvoker {
 public:
  virtual ~MainThreadInvoker() = default;
  // Runs `task` on the main thread and returns once it has run. Called from
  // another thread; after Cancel it returns at once without running `task`.
  virtual void Invoke(const std::function<void()>& task) = 0;
  // Releases a pending Invoke and refuses later ones, so that a thread
  // waiting for the main thread can be joined from the main thread.
  virtual void Cancel() = 0;
};

// A hand-off served by a loop on the main thread: the thread that constructs
// it is the main thread and calls RunPending.
class LoopInvoker final : public MainThreadInvoker {
 public:
  LoopInvoker() : main_(std::this_thread::get_id()) {}

  void Invoke(const std::function<void()>& task) override;
  void Cancel() override;

  // Main thread: runs the hand-off that is waiting, or waits up to `wait` for
  // one. True when a task ran.
  bool RunPending(std::chrono::milliseconds wait);

 private:
  const std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* pending_ = nullptr;  // guarded by mutex_
  bool running_ = false;                            // guarded by mutex_
  bool done_ = false;                               // guarded by mutex_
  bool cancelled_ = false;                          // guarded by mutex_
};

}  // namespace vask
