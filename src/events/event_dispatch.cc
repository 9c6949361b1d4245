/*
 * Moves UI events from a queue to the callbacks registered for their names. PostUIEvent wraps
 * name, type and payload in a TUISignalEvent and pushes it; the loop in TEventThread pops it and
 * passes it to the invoker, and its Execute ends in SignalEvent. The queue's list is guarded by
 * fLock, while the manager's map has no lock and relies on use from one thread. The payload
 * helpers build the values that travel with the events.
 */
#include "events/event_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

#include "platform/text.h"

namespace vask {

namespace {

// Keeps an exception from leaving the loop in SignalEvent, so the next handler still runs. The
// second catch takes thrown objects that do not derive from std::exception and so have no text to
// print.
void Contain(const char* what, const std::string& name, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vaskpatcher: %s for event %s failed: %s\n", what, name.c_str(),
                 error.what());
  } catch (...) {
    std::fprintf(stderr, "vaskpatcher: %s for event %s failed\n", what, name.c_str());
  }
}

}  // namespace

void TUIEventManager::RegisterEvent(const std::string& EventName, TUICallBack CallBack,
                                    void* AData) {
  // The first registration of a name creates its list; registering the same callback twice makes
  // it run twice.
  fEventList[AsciiUpperCase(EventName)].push_back({std::move(CallBack), AData});
}

void TUIEventManager::SignalEvent(const std::string& AnEventName, TUIEventType AnEventType,
                                  PTValue AValue) {
  const std::string name = AsciiUpperCase(AnEventName);
  if (fScriptHook) Contain("the script's OnEvent", name, [&] { fScriptHook(name); });
  const auto found = fEventList.find(name);
  if (found == fEventList.end()) return;
  // Handlers run on the main thread and never register; iterate by index
  // all the same, so that a registration from a handler cannot invalidate us.
  for (size_t i = 0; i < found->second.size(); ++i) {
    // A copy, because a handler that registers for this same name may make the vector reallocate
    // and destroy the callback while it runs.
    const TUIEventCallBackObj registration = found->second[i];
    Contain("a handler", name,
            [&] { registration.CallBack(AnEventType, AValue, registration.Data); });
  }
}

TUISignalEvent::TUISignalEvent(TUIEventManager& manager, std::string AnEventName,
                               TUIEventType AnEventType, std::unique_ptr<TValue> AValue)
    : fManager(manager),
      fEventName(std::move(AnEventName)),
      fEventType(AnEventType),
      fValue(std::move(AValue)) {
  // The base class starts with true; false makes the event thread hand this item to the main
  // thread.
  fThreadSafe = false;
}

void TUISignalEvent::Execute() { fManager.SignalEvent(fEventName, fEventType, fValue.get()); }

void TThreadQueueList::Push(std::unique_ptr<TQueueEvent> AnObject) {
  {
    std::lock_guard lock(fLock);
    fList.push_back(std::move(AnObject));
  }
  // Notifying after the lock is released spares the woken thread from blocking on it at once.
  fPushed.notify_one();
}

std::unique_ptr<TQueueEvent> TThreadQueueList::Pop() {
  std::lock_guard lock(fLock);
  if (fList.empty()) return nullptr;
  std::unique_ptr<TQueueEvent> item = std::move(fList.front());
  fList.pop_front();
  return item;
}

std::unique_ptr<TQueueEvent> TThreadQueueList::PopWait(std::chrono::milliseconds wait) {
  std::unique_lock lock(fLock);
  // The condition is tested under the lock before and after waiting, so an item already queued
  // returns at once and a spurious wake-up does not reach front() on an empty list.
  if (!fPushed.wait_for(lock, wait, [&] { return !fList.empty(); })) return nullptr;
  std::unique_ptr<TQueueEvent> item = std::move(fList.front());
  fList.pop_front();
  return item;
}

size_t TThreadQueueList::Count() {
  std::lock_guard lock(fLock);
  return fList.size();
}

TEventThread::TEventThread(TThreadQueueList& EventList, MainThreadInvoker& invoker)
    : fEventList(EventList), fInvoker(invoker) {}

TEventThread::~TEventThread() { Stop(); }

void TEventThread::Start() {
  // Assigning over a running std::thread would end the program, so a second Start does nothing.
  // Stop leaves fStop set, so a thread started after it leaves its loop at once.
  if (!fThread.joinable()) fThread = std::thread([this] { Run(); });
}

void TEventThread::Stop() {
  fStop = true;
  // Must come before the join: the event thread may be waiting in Invoke for the very thread that
  // is stopping it, and the two would wait for each other.
  fInvoker.Cancel();
  if (fThread.joinable()) fThread.join();
}

void TEventThread::Run() {
  // Rather than sleeping a millisecond between looks at an empty queue, wait
  // for a push; the short timeout only bounds how late a stop is noticed.
  while (!fStop) {
    std::unique_ptr<TQueueEvent> item = fEventList.PopWait(std::chrono::milliseconds(10));
    if (!item) continue;
    if (item->ThreadSafe()) {
      item->Execute();
    } else {
      // Capturing by reference relies on Invoke not returning while the task can still run. If the
      // hand-off is cancelled, the item is destroyed without being executed.
      fInvoker.Invoke([&item] { item->Execute(); });
    }
  }
}

void PostUIEvent(TThreadQueueList& queue, TUIEventManager& manager, const std::string& name,
                 TUIEventType type, std::unique_ptr<TValue> value) {
  queue.Push(std::make_unique<TUISignalEvent>(manager, name, type, std::move(value)));
}

std::unique_ptr<TValue> IntegerPayload(int32_t value) {
  auto payload = std::make_unique<TValue>();
  payload->SetAsInteger(value);
  return payload;
}

std::unique_ptr<TValue> CountPayload(int64_t value) {
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  // Clamps before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative
  // number, and -5 becomes 0.
  return IntegerPayload(static_cast<int32_t>(std::clamp<int64_t>(value, 0, kLargest)));
}

std::unique_ptr<TValue> StringPayload(std::string value) {
  auto payload = std::make_unique<TValue>();
  payload->SetAsString(std::move(value));
  return payload;
}

std::unique_ptr<TValue> FlagPayload(bool value) {
  auto payload = std::make_unique<TValue>();
  payload->SetAsBoolean(value);
  return payload;
}

}  // namespace vask
