// UI events: how the worker threads tell the window what to show. A producer
// pushes a named event onto the queue; the event thread takes the events in
// push order and hands each to the main thread, where the manager offers it
// to the script's OnEvent and then to every callback registered for its name.
//
// Ownership: the queue owns what it holds until it is popped; whoever pops an
// item destroys it; a TUISignalEvent owns its payload. The manager is used on
// the main thread only. The queue may be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/value.h"
#include "events/main_thread.h"

namespace vask {

enum TUIEventType : uint8_t {
  ueNone = 0,
  ueEnable = 1,   // payload: a flag
  ueVisible = 2,  // payload: a flag
  uePart = 3,     // payload: parts done
  ueMax = 4,      // payload: parts in all
  ueContext = 5,  // payload: a text
};

class TQueueEvent {
 public:
  virtual ~TQueueEvent() = default;
  // A thread-safe item runs on the event thread, any other on the main thread.
  bool ThreadSafe() const { return fThreadSafe; }
  virtual void Execute() {}

 protected:
  bool fThreadSafe = true;
};

// A callback's `AData` is whatever the registration passed, usually the
// control that registered; the payload lives only during the call.
using TUICallBack = std::function<void(TUIEventType AnEventType, PTValue AValue, void* AData)>;

class TUIEventManager {
 public:
  // The script's OnEvent, called with the upper-cased event name before the
  // callbacks; unset until the script host is there.
  using ScriptHook = std::function<void(const std::string& upper_name)>;

  void SetScriptHook(ScriptHook hook) { fScriptHook = std::move(hook); }
  void RegisterEvent(const std::string& EventName, TUICallBack CallBack, void* AData);
  // Offers the event to the script, then to every callback of its name in
  // registration order. An exception from one of them is reported on stderr
  // and does not keep the others, or later events, from running.
  void SignalEvent(const std::string& AnEventName, TUIEventType AnEventType, PTValue AValue);

 private:
  struct TUIEventCallBackObj {
    TUICallBack CallBack;
    void* Data;
  };
  ScriptHook fScriptHook;
  std::unordered_map<std::string, std::vector<TUIEventCallBackObj>> fEventList;
};

class TUISignalEvent final : public TQueueEvent {
 public:
  TUISignalEvent(TUIEventManager& manager, std::string AnEventName, TUIEventType AnEventType,
                 std::unique_ptr<TValue> AValue);
  void Execute() override;

  const std::string& EventName() const { return fEventName; }
  TUIEventType EventType() const { return fEventType; }
  PTValue Value() const { return fValue.get(); }

 private:
  TUIEventManager& fManager;
  std::string fEventName;
  TUIEventType fEventType;
  std::unique_ptr<TValue> fValue;
};

// A first-in first-out queue safe for any number of producers.
class TThreadQueueList {
 public:
  void Push(std::unique_ptr<TQueueEvent> AnObject);
  // The oldest item, or nullptr when the queue is empty.
  std::unique_ptr<TQueueEvent> Pop();
  // Waits up to `wait` for an item; nullptr when none came.
  std::unique_ptr<TQueueEvent> PopWait(std::chrono::milliseconds wait);
  size_t Count();

 private:
  std::mutex fLock;
  std::condition_variable fPushed;
  std::deque<std::unique_ptr<TQueueEvent>> fList;  // guarded by fLock
};

// Drains a queue: thread-safe items run here, the others on the main thread
// through `invoker`, strictly one at a time in push order. Stopping (the
// destructor) cancels a hand-off the main thread will not serve any more,
// then joins; items still queued are left for the queue to discard.
class TEventThread {
 public:
  TEventThread(TThreadQueueList& EventList, MainThreadInvoker& invoker);
  ~TEventThread();
  TEventThread(const TEventThread&) = delete;
  TEventThread& operator=(const TEventThread&) = delete;

  void Start();
  void Stop();

 private:
  void Run();

  TThreadQueueList& fEventList;
  MainThreadInvoker& fInvoker;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Posts one UI event; the event takes the payload.
void PostUIEvent(TThreadQueueList& queue, TUIEventManager& manager, const std::string& name,
                 TUIEventType type, std::unique_ptr<TValue> value = nullptr);
// Payload helpers.
std::unique_ptr<TValue> IntegerPayload(int32_t value);
// A byte count as an integer value; counts past the integer range read as
// its largest value.
std::unique_ptr<TValue> CountPayload(int64_t value);
std::unique_ptr<TValue> StringPayload(std::string value);
std::unique_ptr<TValue> FlagPayload(bool value);

}  // namespace vask
