/*
 * Checks the path of a UI event: PostUIEvent queues it, the event thread takes it and hands it to
 * the main thread through LoopInvoker, and there the manager runs the script hook and then the
 * registered callbacks. The fixture's tests play the main thread by calling RunPending, so
 * callbacks run on the test's own thread and can fill plain vectors. The last tests use
 * LoopInvoker alone, for direct calls, competing callers and cancellation.
 */
#include "events/event_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/event_drain.h"

namespace vask {
namespace {

using namespace std::chrono_literals;

// A queue, its manager and an event thread whose main-thread hand-offs are
// served by the test's own thread, as the console front end does.
class EventDispatchThreadedTest : public testing::Test {
 protected:
  // Serves hand-offs until `count` events have been delivered or the test's
  // patience ran out.
  void ServeUntil(const std::vector<std::string>& log, size_t count) {
    // A deadline turns a lost event into a failed comparison in the caller instead of an endless
    // loop. Reading the log without a lock works because RunPending runs the callbacks on this
    // same thread.
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (log.size() < count && std::chrono::steady_clock::now() < deadline) {
      invoker_.RunPending(5ms);
    }
  }

  LoopInvoker invoker_;
  TUIEventManager manager_;
  TThreadQueueList queue_;
  // Declared last, so it is destroyed first, while the queue and the invoker it refers to still
  // exist.
  TEventThread thread_{queue_, invoker_};
};

TEST_F(EventDispatchThreadedTest, ScriptFirstThenCallbacksInRegistrationOrderWhateverTheCase) {
  std::vector<std::string> log;
  manager_.SetScriptHook([&](const std::string& name) { log.push_back("script " + name); });
  manager_.RegisterEvent(
      "CoMpLeTe",
      [&](TUIEventType, PTValue, void* data) {
        // The pointer is the one given at registration, handed back unchanged.
        log.push_back(std::string("first ") + static_cast<const char*>(data));
      },
      const_cast<char*>("a"));
  manager_.RegisterEvent(
      "complete",
      [&](TUIEventType type, PTValue value, void*) {
        // An event posted without a payload arrives with a null value, hence "none", and ueNone
        // prints as 0.
        log.push_back("second " + std::to_string(type) + (value ? " payload" : " none"));
      },
      nullptr);
  thread_.Start();
  PostUIEvent(queue_, manager_, "complete", ueNone);
  // The script hook sees this event too, although no callback matches it.
  PostUIEvent(queue_, manager_, "LockUI", ueNone);  // nobody registered
  ServeUntil(log, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"script COMPLETE", "first a", "second 0 none",
                                           "script LOCKUI"}));
}

TEST_F(EventDispatchThreadedTest, PayloadReachesCallbacksAndCallbacksRunWithoutAScript) {
  std::vector<std::string> log;
  for (const char* name : {"status", "progress"}) {
    // The name is captured by value, since the callback runs long after the loop variable has
    // gone.
    manager_.RegisterEvent(
        name,
        [&, name](TUIEventType type, PTValue value, void*) {
          // Dereferenced without a check because every event posted in this test carries a
          // payload.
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

TEST_F(EventDispatchThreadedTest, TwoProducersAreDeliveredInPushOrder) {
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
      // Posting must stay under the same lock as the record above; otherwise the other producer
      // could slip in between and the two orders would differ.
      PostUIEvent(queue_, manager_, "status", ueContext, StringPayload(text));
    }
  };
  std::thread a(produce, "a");
  std::thread b(produce, "b");
  // Served while the producers are still pushing, so that posting and delivery overlap; 600 events
  // are expected.
  ServeUntil(delivered, 2 * kPerProducer);
  // Joining comes before the comparison, since the producers write the pushed list.
  a.join();
  b.join();
  // Returns at once if all 600 have arrived, and otherwise grants a fresh deadline.
  ServeUntil(delivered, 2 * kPerProducer);
  EXPECT_EQ(delivered, pushed);
}

TEST_F(EventDispatchThreadedTest, AFailingHandlerDoesNotStopTheOthersOrLaterEvents) {
  std::vector<std::string> log;
  manager_.SetScriptHook([&](const std::string& name) {
    // Logged before throwing, so the log shows that the hook ran and that the callbacks still
    // followed.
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
  // The second event shows that the event thread outlives the exceptions of the first: 2 events
  // with 3 entries each make 6.
  PostUIEvent(queue_, manager_, "failed", ueNone);
  ServeUntil(log, 6);
  EXPECT_EQ(log, (std::vector<std::string>{"script FAILED", "throws", "runs", "script FAILED",
                                           "throws", "runs"}));
}

TEST_F(EventDispatchThreadedTest, StoppingReleasesAWaitingHandOffAndDiscardsWhatIsQueued) {
  int executed = 0;
  manager_.RegisterEvent(
      "status", [&](TUIEventType, PTValue, void*) { ++executed; }, nullptr);
  thread_.Start();
  for (int i = 0; i < 5; ++i)
    PostUIEvent(queue_, manager_, "status", ueContext, StringPayload("x"));
  // Nobody serves the main thread: once the event thread took the first
  // event, it hands it over and waits. Stopping must not hang, and nothing
  // runs.
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  // All five events are posted by now, so a count of 5 means the event thread has not taken one
  // yet.
  while (queue_.Count() == 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(queue_.Count(), 4u) << "the event thread took one event, and only one";
  thread_.Stop();
  // Read after Stop, so a task released by the cancellation rather than dropped would show here.
  EXPECT_EQ(executed, 0);
  EXPECT_FALSE(invoker_.RunPending(1ms)) << "a cancelled invoker runs nothing";
  EXPECT_EQ(queue_.Count(), 4u) << "queued events stay for the queue to discard";
}

TEST(LoopInvokerThreadedTest, InvokeFromTheMainThreadRunsAtOnce) {
  LoopInvoker invoker;
  int runs = 0;
  // No RunPending follows, so a call that queued its task and waited for it would never return.
  invoker.Invoke([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(LoopInvokerThreadedTest, CallersOnSeveralThreadsEachGetTheirOwnTaskRunOnTheMainThread) {
  constexpr int kPerCaller = 200;
  LoopInvoker invoker;
  const std::thread::id main = std::this_thread::get_id();
  // Written by the tasks on the main thread, read by the callers once their
  // Invoke returned: the hand-off must order the two.
  int runs[2] = {0, 0};
  int off_main = 0;
  // Atomic because both caller threads write these, unlike the counters above, which belong to the
  // tasks.
  std::atomic<int> returned{0};
  std::atomic<int> mismatched{0};
  auto call = [&](int who) {
    for (int i = 0; i < kPerCaller; ++i) {
      invoker.Invoke([&, who] {
        if (std::this_thread::get_id() != main) ++off_main;
        ++runs[who];
      });
      // Each caller checks only its own slot: after its first call the count must be 1, after its
      // last 200.
      if (runs[who] != i + 1) ++mismatched;  // Invoke returned before its task ran
    }
    ++returned;
  };
  std::thread a(call, 0);
  std::thread b(call, 1);
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (returned < 2 && std::chrono::steady_clock::now() < deadline) {
    invoker.RunPending(10ms);
  }
  // A caller still waiting inside Invoke would make the joins below block forever.
  if (returned < 2) invoker.Cancel();  // release the callers rather than hang
  a.join();
  b.join();
  EXPECT_EQ(runs[0], kPerCaller);
  EXPECT_EQ(runs[1], kPerCaller);
  EXPECT_EQ(off_main, 0);
  EXPECT_EQ(mismatched, 0);
}

TEST(LoopInvokerThreadedTest, CancelReleasesACallerNobodyServesAndRefusesLaterCalls) {
  LoopInvoker invoker;
  std::atomic<bool> ran{false};
  std::thread caller([&] {
    invoker.Invoke([&] { ran = true; });
    // The first call can return only through the cancellation, as nobody serves it, so this one
    // always meets a cancelled invoker.
    invoker.Invoke([&] { ran = true; });
  });
  invoker.Cancel();  // whether the caller waits already or comes later
  // Getting past the join is itself part of the check: both calls returned.
  caller.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(invoker.RunPending(1ms));
}

}  // namespace
}  // namespace vask
