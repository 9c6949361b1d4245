// A main worker run against a real HTTP test server, with the events it
// posts carried to the test's own thread the way the console front end
// carries them: a client folder, a server folder, a small
// language table and a recorder of every event in the order it arrived.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "config/embed_options.h"
#include "config/language.h"
#include "config/modular_engine.h"
#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "pipeline/main_worker.h"
#include "state/database.h"
#include "support/event_drain.h"
#include "support/temp_dir.h"

namespace vask::test {

struct Received {
  std::string name;
  TUIEventType type = ueNone;
  std::string text;   // a string payload
  int64_t value = 0;  // an integer payload
};

class WorkerFixture : public testing::Test {
 protected:
  void SetUp() override {
    ConfArchiveWriter writer;
    writer.Add("LanguageMap.ini", "[LangMap]\nlid1033='English.ini'\n");
    writer.Add("Languages/Default.ini",
               "[Language]\ngetting_info='Getting info' failed_to_communicate='No contact' "
               "LangPatchingComplete='Done' getting_file='Getting %s' failed_to_get='Failed %s' "
               "saving_res='Saving' update_patcher='Updating patcher' "
               "update_client='Updating client' update_failed='Update failed'\n");
    MemoryStream bytes;
    ASSERT_TRUE(writer.WriteTo(bytes).ok());
    ASSERT_TRUE(archive_.Load(bytes));
    archive_.DebugPath = loose_.path();
    language_ = std::make_unique<TLanguage>(archive_, 1033);
    database_ = std::make_unique<TDatabase>(client_ / "state.dat");
    for (const char* name : {"status", "progress", "LockUI", "UnlockUI", "complete", "failed"}) {
      manager_.RegisterEvent(
          name,
          [this, name](TUIEventType type, PTValue value, void*) {
            Received r{name, type, {}, 0};
            if (value && type == ueContext) r.text = value->GetAsString();
            if (value && type != ueContext) r.value = value->GetAsInteger();
            received_.push_back(r);
          },
          nullptr);
    }
  }

  // The embedded options: RootURL, RemoteConfigFile and any further keys of
  // the Main section (`extra`, in the configuration language).
  void UseRoot(const std::string& root, const std::string& remote_file = "remote config.ini",
               const std::string& extra = {}) {
    TModularEngine parser;
    MemoryStream text("[Config:Main]\nRootURL='" + root + "' RemoteConfigFile='" + remote_file +
                      "' " + extra + "\n");
    ASSERT_TRUE(parser.LoadFromStream(text));
    options_ = std::make_unique<TEmbedOptions>(parser, client_.path());
  }

  void Serve(const std::string& name, const std::string& text) { server_root_.Write(name, text); }

  // Runs the worker to its end, serving its events here meanwhile, then
  // delivers every event it posted. Unless `silent_end`, the run must have
  // ended on a final event ("complete" or "failed", or the hand-over's
  // shutdown); a stopped run says nothing.
  void Run(std::vector<TModuleFactory> modules = DefaultModules(), bool silent_end = false) {
    worker_.reset();
    shut_down_ = false;
    context_ = std::make_unique<TWorkerContext>(TWorkerContext{*options_, *language_, *database_,
                                                               queue_, manager_, remote_,
                                                               client_.path(), patcher_, build_});
    LoopInvoker invoker;  // a stopped event thread cancels its invoker for good
    TEventThread events(queue_, invoker);
    events.Start();
    worker_ = std::make_unique<TMainWorker>(
        *context_, [this, &invoker] { invoker.Invoke([this] { shut_down_ = true; }); },
        std::move(modules));
    std::atomic<bool> ended{false};
    worker_->SetOnFinished([&ended] { ended = true; });
    if (repair_) worker_->RequestRepair();
    worker_->Start();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      invoker.RunPending(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ADD_FAILURE() << "the worker did not end";
      worker_->RequestStop();
      invoker.Cancel();  // releases a hand-off nobody serves any more
    }
    worker_->WaitFor();
    // The worker's threads have ended: whatever they posted is queued or
    // held by the event thread.
    if (ended) {
      EXPECT_TRUE(DrainEvents(queue_, invoker)) << "events left undelivered";
    }
    events.Stop();
    if (!silent_end) {
      ASSERT_TRUE(Finished()) << "no final event";
    }
  }

  bool Finished() const {
    if (shut_down_) return true;
    for (const Received& r : received_) {
      if (r.name == "complete" || r.name == "failed") return true;
    }
    return false;
  }

  // The events without the idle patch worker's repeated "UnlockUI".
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Received& r : received_) {
      if (r.name == "UnlockUI" && !names.empty() && names.back() == "UnlockUI") continue;
      names.push_back(r.name);
    }
    return names;
  }

  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    for (const Received& r : received_) {
      if (r.name == "status") texts.push_back(r.text);
    }
    return texts;
  }

  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const Received& r : received_) n += r.name == name;
    return n;
  }

  TempDir client_;
  TempDir loose_;
  TempDir server_root_;
  // The running patcher and which build it is: the remote files of these
  // tests publish the Windows window build's keys (PatcherSum, PatcherPath)
  // unless a test says otherwise.
  std::string patcher_ = client_ / "patcher";
  TPatcherBuild build_ = TPatcherBuild::kWindowsWindow;
  TConfStream archive_;
  std::unique_ptr<TLanguage> language_;
  std::unique_ptr<TDatabase> database_;
  std::unique_ptr<TEmbedOptions> options_;
  std::unique_ptr<TRemoteOptions> remote_;
  TThreadQueueList queue_;
  TUIEventManager manager_;
  std::vector<Received> received_;
  bool shut_down_ = false;
  // Runs repair the client (as --repair asks).
  bool repair_ = false;
  std::unique_ptr<TWorkerContext> context_;
  std::unique_ptr<TMainWorker> worker_;
};

}  // namespace vask::test
