/*
 * Runs a task on the application's thread while the calling thread waits. Invoke queues a lambda
 * and sleeps on the shared condition variable until the lambda sets `done` or Cancel sets
 * Cancelled.
 */
#include "ui/qt/qt_invoker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vask {

TQtInvoker::TQtInvoker() : fShared(std::make_shared<TShared>()) {}

void TQtInvoker::Invoke(const std::function<void()>& task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Queuing here and then waiting would deadlock: the loop that must run the call is on this
  // thread.
  if (QThread::currentThread() == app->thread()) {
    task();
    return;
  }
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    if (fShared->Cancelled) return;
  }
  std::shared_ptr<TShared> shared = fShared;
  const std::function<void()>* pending = &task;
  QMetaObject::invokeMethod(
      app,
      [shared, done, pending] {
        {
          std::lock_guard<std::mutex> lock(shared->Lock);
          // The caller stopped waiting: `pending` may be gone.
          if (shared->Cancelled) return;
        }
        // Cancel runs on this thread too, so it cannot come in between.
        (*pending)();
        {
          std::lock_guard<std::mutex> lock(shared->Lock);
          *done = true;
        }
        shared->Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(fShared->Lock);
  // The predicate also covers a task that finished before the wait began.
  fShared->Changed.wait(lock, [&] { return *done || fShared->Cancelled; });
}

void TQtInvoker::Cancel() {
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    // Never reset: from now on Invoke from another thread returns without running its task.
    fShared->Cancelled = true;
  }
  fShared->Changed.notify_all();
}

}  // namespace vask
