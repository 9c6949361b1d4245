#include "events/event_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vask {
namespace {

using namespace std::chrono_literals;

// A queue, its manager and an event thread whose main-thread hand-offs are
// served by the test's own thread, as the console front end does.
class EventDispatchTest : public testing::Test {
 protected:
  // Serves hand-offs until `count` events have been delivered or 10 s passed.
  void ServeUntil(const std::vector<std::string>& log, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.size() < count && std::chrono::steady_clock::now() < deadline) {
      invoker_.RunPending(5ms);
    }
  }

  LoopInvoker invoker_;
  TUIEventManager manager_;
  TThreadQueueList queue_;
  TEventThread thread_{queue_, invoker_};
};

TEST_F(EventDispatchTest, ScriptFirstThenCallbacksInRegistrationOrderWhateverTheCase) {
  std::vector<std::string> log;
  manager_.SetScriptHook([&](const std::string& name) { log.push_back("script " + name); });
  manager_.RegisterEvent(
      "CoMpLeTe",
      [&](TUIEventType, PTValue, void* data) {
        log.push_back(std::string("first ") + static_cast<const char*>(data));
      },
      const_cast<char*>("a"));
  manager_.RegisterEvent(
      "complete",
      [&](TUIEventType type, PTValue value, void*) {
        log.push_back("second " + std::to_string(type) + (value ? " payload" : " none"));
      },
      nullptr);
  thread_.Start();
  PostUIEvent(queue_, manager_, "complete", ueNone);
  PostUIEvent(queue_, manager_, "LockUI", ueNone);  // nobody registered
  ServeUntil(log, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"script COMPLETE", "first a", "second 0 none",
                                           "script LOCKUI"}));
}

TEST_F(EventDispatchTest, PayloadReachesCallbacksAndCallbacksRunWithoutAScript) {
  std::vector<std::string> log;
  for (const char* name : {"status", "progress"}) {
    manager_.RegisterEvent(
        name,
        [&, name](TUIEventType type, PTValue value, void*) {
          log.push_back(std::string(name) + " " + std::to_string(type) + " " +
                        value->GetAsString());
        },
        nullptr);
  }
  thread_.Start();
  PostUIEvent(queue_, manager_, "status", ueContext, StringPayload("Downloading"));
  PostUIEvent(queue_, manager_, "progress", uePart, IntegerPayload(0));
  PostUIEvent(queue_, manager_, "progress", ueMax, IntegerPayload(4096));
  ServeUntil(log, 3);
  EXPECT_EQ(log,
            (std::vector<std::string>{"status 5 Downloading", "progress 3 0", "progress 4 4096"}));
}

TEST_F(EventDispatchTest, TwoProducersAreDeliveredInPushOrder) {
  constexpr int kPerProducer = 300;
  std::vector<std::string> delivered;
  std::vector<std::string> pushed;
  std::mutex push_order;
  manager_.RegisterEvent(
      "status",
      [&](TUIEventType, PTValue value, void*) { delivered.push_back(value->GetAsString()); },
      nullptr);
  thread_.Start();
  auto produce = [&](const char* who) {
    for (int i = 0; i < kPerProducer; ++i) {
      std::lock_guard lock(push_order);  // records the order pushes happen in
      const std::string text = std::string(who) + std::to_string(i);
      pushed.push_back(text);
      PostUIEvent(queue_, manager_, "status", ueContext, StringPayload(text));
    }
  };
  std::thread a(produce, "a");
  std::thread b(produce, "b");
  ServeUntil(delivered, 2 * kPerProducer);
  a.join();
  b.join();
  ServeUntil(delivered, 2 * kPerProducer);
  EXPECT_EQ(delivered, pushed);
}

TEST_F(EventDispatchTest, AFailingHandlerDoesNotStopTheOthersOrLaterEvents) {
  std::vector<std::string> log;
  manager_.SetScriptHook([&](const std::string& name) {
    log.push_back("script " + name);
    throw std::runtime_error("script error");
  });
  manager_.RegisterEvent(
      "failed",
      [&](TUIEventType, PTValue, void*) {
        log.push_back("throws");
        throw std::runtime_error("handler error");
      },
      nullptr);
  manager_.RegisterEvent(
      "failed", [&](TUIEventType, PTValue, void*) { log.push_back("runs"); }, nullptr);
  thread_.Start();
  PostUIEvent(queue_, manager_, "failed", ueNone);
  PostUIEvent(queue_, manager_, "failed", ueNone);
  ServeUntil(log, 6);
  EXPECT_EQ(log, (std::vector<std::string>{"script FAILED", "throws", "runs", "script FAILED",
                                           "throws", "runs"}));
}

TEST_F(EventDispatchTest, StoppingReleasesAWaitingHandOffAndDiscardsWhatIsQueued) {
  int executed = 0;
  manager_.RegisterEvent(
      "status", [&](TUIEventType, PTValue, void*) { ++executed; }, nullptr);
  thread_.Start();
  for (int i = 0; i < 5; ++i)
    PostUIEvent(queue_, manager_, "status", ueContext, StringPayload("x"));
  // Nobody serves the main thread: the event thread waits in its first
  // hand-off. Stopping must not hang, and nothing runs.
  std::this_thread::sleep_for(20ms);
  thread_.Stop();
  EXPECT_EQ(executed, 0);
  EXPECT_FALSE(invoker_.RunPending(1ms)) << "a cancelled invoker runs nothing";
  EXPECT_GE(queue_.Count(), 4u) << "queued events stay for the queue to discard";
}

TEST(LoopInvokerTest, InvokeFromTheMainThreadRunsAtOnce) {
  LoopInvoker invoker;
  int runs = 0;
  invoker.Invoke([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vask
