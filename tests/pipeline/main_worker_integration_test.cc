#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "config/modular_engine.h"
#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "pipeline/main_worker.h"
#include "pipeline/modules.h"
#include "platform/fs.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "worker_fixture.h"

namespace vask {
namespace {

using test::Received;

class MainWorkerThreadedIntegrationTest : public test::WorkerFixture {
 protected:
  // The remote configuration and the patch list alone, without the modules
  // that would download programs and patches.
  static std::vector<TModuleFactory> ConfigurationAndList() {
    const std::vector<TModuleFactory> all = DefaultModules();
    return {all[0], all[3]};
  }

  std::vector<Received> Statuses() const {
    std::vector<Received> statuses;
    for (const Received& r : received_) {
      if (r.name == "status") statuses.push_back(r);
    }
    return statuses;
  }
};

struct RemoteCase {
  const char* name;
  std::string remote_ini;
  std::vector<std::string> statuses;  // every status text, in order
  std::string final_event;
  bool list_fetched;
};

TEST_F(MainWorkerThreadedIntegrationTest, RemoteConfigurationDecidesHowTheRunGoesOn) {
  const std::vector<RemoteCase> cases = {
      {"AllowedGoesOnToThePatchList",
       "[Patch]\nPatchList=list.txt\n",
       {"Getting info", "Done"},
       "complete",
       true},
      {"ForbiddenShowsThePolicyMessage",
       "[Main]\nallow=false\npolicy_msg=Closed for now\n",
       {"Getting info", "Closed for now"},
       "failed",
       false},
      {"ForceStartWinsOverForbidden",
       "[Main]\nallow=false\nForce_Start=true\n",
       {"Getting info", "Done"},
       "complete",
       false},
  };
  Serve("list.txt", "1 a.gpf\n");
  test::HttpTestServer server(server_root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  UseRoot(server.url());
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve("remote config.ini", c.remote_ini);
    received_.clear();
    remote_.reset();
    Run(ConfigurationAndList());
    std::vector<std::string> statuses;
    for (const Received& r : Statuses()) statuses.push_back(r.text);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(received_.back().name, c.final_event);
    EXPECT_EQ(Names().size(), c.statuses.size() + 1) << "exactly one final event";
    EXPECT_NE(remote_, nullptr);
    EXPECT_EQ(worker_->PatchList != nullptr, c.list_fetched);
  }
}

TEST_F(MainWorkerThreadedIntegrationTest, MissingRemoteConfigurationFails) {
  test::HttpTestServer server(server_root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  UseRoot(server.url());
  Run();
  EXPECT_EQ(Names(), (std::vector<std::string>{"status", "status", "failed"}));
  EXPECT_EQ(received_[1].text, "No contact");
  EXPECT_EQ(worker_->Status(), "No contact");
  EXPECT_EQ(worker_->LastStatus(), "Getting info");
  EXPECT_EQ(remote_, nullptr);
}

TEST_F(MainWorkerThreadedIntegrationTest, MissingPatchListFails) {
  Serve("remote config.ini", "[Patch]\nPatchList=gone.txt\n");
  test::HttpTestServer server(server_root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  UseRoot(server.url());
  Run(ConfigurationAndList());
  EXPECT_EQ(Statuses().back().text, "No contact");
  EXPECT_EQ(received_.back().name, "failed");
  EXPECT_EQ(worker_->PatchList, nullptr);
}

TEST_F(MainWorkerThreadedIntegrationTest, UnsupportedAddressEndsWithAReasonAndFailed) {
  UseRoot("gopher://127.0.0.1/");
  Run();
  EXPECT_EQ(Names(), (std::vector<std::string>{"status", "failed"}));
  EXPECT_EQ(received_[0].text, UnsupportedAddressText("gopher://127.0.0.1/"));
}

TEST_F(MainWorkerThreadedIntegrationTest, UnexpectedErrorEndsWithAReasonAndFailed) {
  Serve("remote config.ini", "");
  test::HttpTestServer server(server_root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  UseRoot(server.url());
  bool later_ran = false;
  struct Throwing final : TModule {
    using TModule::TModule;
    TModuleRunResult Run() override { throw std::runtime_error("disk on fire"); }
  };
  struct Later final : TModule {
    Later(TMainWorker& worker, bool& ran) : TModule(worker), fRan(ran) {}
    TModuleRunResult Run() override {
      fRan = true;
      return mrrSuccess;
    }
    bool& fRan;
  };
  Run({DefaultModules()[0], [](TMainWorker& w) { return std::make_unique<Throwing>(w); },
       [&later_ran](TMainWorker& w) { return std::make_unique<Later>(w, later_ran); }});
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(Names(), (std::vector<std::string>{"status", "status", "failed"}));
  EXPECT_EQ(received_[1].text, UnexpectedErrorText("disk on fire"));
}

TEST_F(MainWorkerThreadedIntegrationTest, PatchListStartsAtFirstPatchNewerThanTheStoredOne) {
  ASSERT_TRUE(database_->SetPatchID(3));
  Serve("remote config.ini", "[Patch]\nPatchList=patch list.txt\n");
  Serve("patch list.txt", "// ours\n1 a.gpf\n3 c.gpf\n4 d d.gpf\n2 b.gpf\n");
  test::HttpTestServer server(server_root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  UseRoot(server.url());
  Run(ConfigurationAndList());
  EXPECT_EQ(received_.back().name, "complete");
  EXPECT_EQ(worker_->PatchID(), 3u);
  ASSERT_NE(worker_->PatchList, nullptr);
  std::string name;
  ASSERT_TRUE(worker_->PatchList->GetNext(name));
  EXPECT_EQ(name, "d d.gpf");
  ASSERT_TRUE(worker_->PatchList->GetNext(name));
  EXPECT_EQ(name, "b.gpf");
  EXPECT_FALSE(worker_->PatchList->GetNext(name));
}

}  // namespace
}  // namespace vask

namespace vask {
namespace {

// The window's repair button: a second run, which repairs, starts only once
// the first has ended, and never two at once.
TEST_F(MainWorkerThreadedIntegrationTest, ARepairIsAnotherRunOnlyOnceTheLastHasEnded) {
  UseRoot("http://127.0.0.1:1/");
  struct Recording final : TModule {
    Recording(TMainWorker& worker, std::vector<bool>& repairs, std::atomic<bool>& release)
        : TModule(worker), fRepairs(repairs), fRelease(release) {}
    TModuleRunResult Run() override {
      fRepairs.push_back(fWorker.RepairRequested());
      while (!fRelease) SleepMs(1);
      return mrrBreak;
    }
    std::vector<bool>& fRepairs;
    std::atomic<bool>& fRelease;
  };
  std::vector<bool> repairs;  // written by the worker's runs, one after the other
  std::atomic<bool> release{false};
  context_ = std::make_unique<TWorkerContext>(TWorkerContext{*options_, *language_, *database_,
                                                             queue_, manager_, remote_,
                                                             client_.path(), patcher_, build_});
  TMainWorker worker(*context_, nullptr, {[&](TMainWorker& w) {
    return std::make_unique<Recording>(w, repairs, release);
  }});
  worker.Start();
  EXPECT_FALSE(worker.StartRepair()) << "a run is under way";
  release = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    started = worker.StartRepair();
    if (!started) SleepMs(1);
  }
  EXPECT_TRUE(started);
  worker.WaitFor();
  EXPECT_EQ(repairs, (std::vector<bool>{false, true}));
  worker.RequestStop();
  EXPECT_FALSE(worker.StartRepair()) << "the player has left";
}

}  // namespace
}  // namespace vask
