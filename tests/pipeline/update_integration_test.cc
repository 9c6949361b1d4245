// The whole update over HTTP against patches made by vaskpack: program
// updates, patch downloads overlapped with applying, and what the client
// folder, its GRF archive, the state file and the event stream look like
// afterwards, including after failures in the middle.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline/download_files.h"
#include "pipeline/main_worker.h"
#include "pipeline/patch_worker.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/grf_contents.h"
#include "support/held_open.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "worker_fixture.h"

namespace vask {
namespace {

using test::GrfContents;
using test::ReadGrf;

const std::string kVaskpack = VASKPACK_PATH;

// A new patcher build that writes the arguments it was started with, each
// followed by "|", into started.txt beside itself.
std::string RecordingBuild() {
#ifdef _WIN32
  std::ifstream program(VASK_RECORD_START_PATH, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>());
#else
  return "#!/bin/sh\nd=$(dirname \"$0\")\n"
         "printf '%s|' \"$@\" > \"$d/started.part\" && mv \"$d/started.part\" \"$d/started.txt\"\n";
#endif
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The sum a server publishes for `bytes`, in lower case to show that case
// does not matter.
std::string SumOf(const std::string& bytes) {
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  std::string sum = ChecksumText(crc);
  std::transform(sum.begin(), sum.end(), sum.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return sum;
}

class UpdateThreadedIntegrationTest : public test::WorkerFixture {
 protected:
  // Runs vaskpack and expects it to succeed.
  void Vaskpack(const std::vector<std::string>& args) {
    const test::ToolRun run = test::RunTool(kVaskpack, args, scratch_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // A patch on the server made by `vaskpack patch make` from `files`
  // (name -> bytes), plus the tool's own switches.
  void ServePatch(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::string>& switches = {}) {
    const std::string source = scratch_ / ("src-" + std::to_string(++sources_) + "/");
    for (const auto& [file, bytes] : files)
      scratch_.Write(source.substr(scratch_.path().size()) + file, bytes);
    EnsureFileFolder(server_root_ / name);
    std::vector<std::string> args = {"patch", "make", server_root_ / name, source};
    args.insert(args.end(), switches.begin(), switches.end());
    Vaskpack(args);
  }

  void ServeRemote(const std::string& extra = {}) {
    Serve("remote config.ini",
          "[Main]\nfile_url=" + server_->url() + "\n[Patch]\nPatchList=list.txt\n" + extra);
  }

  void StartServer(const std::vector<std::string>& options = {}) {
    server_ = std::make_unique<test::HttpTestServer>(server_root_.path(), options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    UseRoot(server_->url(), "remote config.ini", "DefaultGRF='data.grf' ClientEXE='game.exe'");
  }

  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    auto listing = ListDirectory(client_.path());
    for (const DirEntry& entry : listing.value()) {
      if (entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == ".tmp") {
        names.push_back(entry.name);
      }
    }
    return names;
  }

  uint32_t StoredPatchID() { return TDatabase(client_ / "state.dat").GetPatchID(); }

  test::TempDir scratch_;
  int sources_ = 0;
  std::unique_ptr<test::HttpTestServer> server_;
};

TEST_F(UpdateThreadedIntegrationTest, NewPatchesOfEveryKindAreAppliedInListOrder) {
  StartServer();
  ASSERT_TRUE(database_->SetPatchID(1));
  const std::string big = RandomBytes(300000, 1);
  ServePatch("old.gpf", {{"old.txt", "never fetched"}});
  ServePatch("two.gpf", {{"data/a.txt", "a1"}, {"data/big.bin", big}});
  ServePatch("sub dir/three.gpf", {{"readme.txt", "hello"}}, {"--to-folder"});
  // A GRF archive as a patch: merged into the default archive.
  Vaskpack({"grf", "new", server_root_ / "four.grf"});
  scratch_.Write("b.txt", "b from grf");
  Vaskpack({"grf", "add", server_root_ / "four.grf", "data\\b.txt=" + scratch_ / "b.txt"});
  // An RGZ patch: its files go into the client folder; a later patch
  // replaces an entry an earlier one wrote.
  scratch_.Write("rgz/docs/notes.txt", "notes");
  Vaskpack({"rgz", "make", server_root_ / "five.rgz", scratch_ / "rgz"});
  ServePatch("six.gpf", {{"data/a.txt", "a2"}}, {"--delete", "data\\big.bin"});
  Serve("list.txt",
        "1 old.gpf\n2 two.gpf\n3 sub dir/three.gpf\n4 four.grf\n5 five.rgz\n6 six.gpf\n");
  // The big entry deleted leaves data.grf mostly room; no repack follows
  // here, so that the run ends on the patch worker's events.
  ServeRemote("[Misc]\nFragmentLimit=100\n");

  Run();

  EXPECT_EQ(received_.back().name, "complete");
  EXPECT_EQ(worker_->Status(), "Done");
  EXPECT_EQ(ReadGrf(client_ / "data.grf"),
            (GrfContents{{"data\\a.txt", "a2"}, {"data\\b.txt", "b from grf"}}));
  EXPECT_EQ(client_.Read("readme.txt"), "hello");
  EXPECT_EQ(client_.Read("docs/notes.txt"), "notes");
  EXPECT_EQ(StoredPatchID(), 6u);
  EXPECT_EQ(worker_->PatchID(), 6u);
  EXPECT_TRUE(TempFiles().empty());

  // Each download announces itself in list order; the one that was already
  // applied is never asked for.
  std::vector<std::string> starts;
  for (const std::string& text : StatusTexts()) {
    if (text.rfind("Getting ", 0) == 0 && text.find(" [") == std::string::npos)
      starts.push_back(text);
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"Getting info", "Getting two.gpf",
                                              "Getting sub dir/three.gpf", "Getting four.grf",
                                              "Getting five.rgz", "Getting six.gpf"}));
  // Every apply locks the UI, and it is unlocked before the end; the last
  // status before the end is the worker's.
  EXPECT_EQ(Count("LockUI"), 5u);
  std::string last_lock;
  for (const std::string& name : Names()) {
    if (name == "LockUI" || name == "UnlockUI") last_lock = name;
  }
  EXPECT_EQ(last_lock, "UnlockUI");
  const std::vector<std::string> texts = StatusTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Saving");
  // The sizes of the downloads were announced, and the big one's last count
  // reached its size. Only the downloading thread posts "progress", so its
  // events keep their order among themselves; the patch worker's events
  // fall in between wherever its thread got to post them.
  std::vector<test::Received> progress;
  for (const test::Received& r : received_) {
    if (r.name == "progress") progress.push_back(r);
  }
  size_t announced_big = progress.size();
  for (size_t i = 0; i < progress.size(); ++i) {
    if (progress[i].type != ueMax) continue;
    // A download's count restarts at zero just before its size.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(progress[i - 1].type, uePart);
    EXPECT_EQ(progress[i - 1].value, 0);
    if (progress[i].value > 300000) announced_big = i;
  }
  ASSERT_LT(announced_big, progress.size()) << "the big download's size was not announced";
  // Its counts run up to the next download's zero count, or to the end.
  size_t next = announced_big + 1;
  while (next < progress.size() && progress[next].type != ueMax) ++next;
  const size_t last_count = next < progress.size() ? next - 2 : next - 1;
  ASSERT_GT(last_count, announced_big);
  EXPECT_EQ(progress[last_count].type, uePart);
  EXPECT_EQ(progress[last_count].value, progress[announced_big].value);
}

// An archive the patches left with more room than the server allows is
// repacked before the end: the player is told, the UI stays locked
// meanwhile, and the bar fills up to the new archive's size.
TEST_F(UpdateThreadedIntegrationTest, AnArchiveThePatchesLeftPastTheLimitIsRepackedBeforeTheEnd) {
  StartServer();
  ServePatch("one.gpf", {{"data/a.txt", "a"}, {"data/big.bin", RandomBytes(300000, 2)}});
  ServePatch("two.gpf", {{"data/b.txt", "b"}}, {"--delete", "data\\big.bin"});
  Serve("list.txt", "1 one.gpf\n2 two.gpf\n");
  ServeRemote();

  Run();

  EXPECT_EQ(ReadGrf(client_ / "data.grf"),
            (GrfContents{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}}));
  const auto size = static_cast<int64_t>(client_.Read("data.grf").size());
  EXPECT_LT(size, 1000);
  EXPECT_EQ(StoredPatchID(), 2u);
  // From the news on, one thread posts everything, in order.
  const auto found = std::find_if(received_.begin(), received_.end(), [](const test::Received& r) {
    return r.name == "status" && r.text == "data.grf needs repacking";
  });
  ASSERT_NE(found, received_.end());
  std::vector<std::string> events;
  std::vector<test::Received> progress;
  for (auto r = found + 1; r != received_.end(); ++r) {
    if (r->name == "progress") {
      progress.push_back(*r);
    } else {
      events.push_back(r->name == "status" ? r->text : r->name);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"LockUI", "Repacking data.grf...", "UnlockUI", "Done",
                                              "complete"}));
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0].type, uePart);
  EXPECT_EQ(progress[0].value, 0);
  EXPECT_EQ(progress[1].type, ueMax);
  EXPECT_EQ(progress[1].value, size);
  int64_t count = 0;
  for (size_t i = 2; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].type, uePart);
    EXPECT_GT(progress[i].value, count);
    count = progress[i].value;
  }
  EXPECT_EQ(count, size);
}

TEST_F(UpdateThreadedIntegrationTest, NothingNewCompletesWithoutDownloads) {
  StartServer();
  ASSERT_TRUE(database_->SetPatchID(7));
  Serve("list.txt", "6 six.gpf\n7 seven.gpf\n");
  ServeRemote();
  Run();
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Getting info", "Done"}));
  EXPECT_EQ(Count("LockUI"), 0u);
  EXPECT_EQ(Count("progress"), 0u);
  EXPECT_EQ(received_.back().name, "complete");
  EXPECT_EQ(StoredPatchID(), 7u);
}

struct DownloadFailureCase {
  const char* name;
  std::string second;  // the second line's file name
};

TEST_F(UpdateThreadedIntegrationTest, AFailedDownloadStopsFetchingButKeepsWhatCameBefore) {
  const std::vector<DownloadFailureCase> cases = {
      {"MissingOnTheServer", "missing.gpf"},
      {"NameOutsideTheClientFolder", "../escape.gpf"},
  };
  StartServer();
  ServePatch("one.gpf", {{"one.txt", "1"}}, {"--to-folder"});
  ServePatch("three.gpf", {{"three.txt", "3"}}, {"--to-folder"});
  server_root_.Write("escape.gpf", "");
  for (const DownloadFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database_->SetPatchID(0));
    DeleteFile(client_ / "one.txt");
    received_.clear();
    remote_.reset();
    Serve("list.txt", "1 one.gpf\n2 " + c.second + "\n3 three.gpf\n");
    ServeRemote();
    Run();
    EXPECT_EQ(received_.back().name, "failed");
    EXPECT_EQ(worker_->Status(), "Failed " + c.second);
    EXPECT_EQ(client_.Read("one.txt"), "1");
    EXPECT_FALSE(FileExists(client_ / "three.txt"));
    EXPECT_EQ(StoredPatchID(), 1u);
    EXPECT_TRUE(TempFiles().empty());
    for (const std::string& text : StatusTexts()) EXPECT_NE(text, "Getting three.gpf");
  }
}

TEST_F(UpdateThreadedIntegrationTest, AStopEndsTheRunSilentlyKeepingWhatWasApplied) {
  // The second patch crawls: the player leaves while it downloads.
  scratch_.Write("rules.json", "{\"/two.gpf\": {\"throttle\": 20000}}");
  StartServer({"--rules", scratch_ / "rules.json"});
  ServePatch("one.gpf", {{"one.txt", "1"}}, {"--to-folder"});
  ServePatch("two.gpf", {{"two.bin", RandomBytes(1 << 20, 2)}}, {"--to-folder"});
  ServePatch("three.gpf", {{"three.txt", "3"}}, {"--to-folder"});
  Serve("list.txt", "1 one.gpf\n2 two.gpf\n3 three.gpf\n");
  ServeRemote();
  bool second_started = false;
  manager_.RegisterEvent(
      "status",
      [&](TUIEventType, PTValue value, void*) {
        second_started = second_started || (value && value->GetAsString() == "Getting two.gpf");
      },
      nullptr);
  manager_.RegisterEvent(
      "progress",
      [&](TUIEventType type, PTValue value, void*) {
        if (second_started && type == uePart && value && value->GetAsInteger() > 0) {
          worker_->RequestStop();
        }
      },
      nullptr);
  Run(DefaultModules(), /*silent_end=*/true);

  EXPECT_TRUE(worker_->StopRequested());
  EXPECT_EQ(Count("complete") + Count("failed"), 0u);
  // What came before stays applied; nothing after the stop was fetched.
  EXPECT_EQ(client_.Read("one.txt"), "1");
  EXPECT_FALSE(FileExists(client_ / "two.bin"));
  EXPECT_FALSE(FileExists(client_ / "three.txt"));
  EXPECT_EQ(StoredPatchID(), 1u);
  EXPECT_TRUE(TempFiles().empty());
  for (const std::string& text : StatusTexts()) EXPECT_NE(text, "Getting three.gpf");
}

TEST_F(UpdateThreadedIntegrationTest, AnApplyFailureStopsApplyingAndKeepsTheNumber) {
  StartServer();
  ServePatch("one.gpf", {{"data/one.txt", "1"}});
  ServePatch("two.gpf", {{"data/two.txt", "2"}});
  ServePatch("three.gpf", {{"three.txt", "3"}}, {"--to-folder"});
  Serve("list.txt", "1 one.gpf\n2 two.gpf\n3 three.gpf\n");
  ServeRemote();
  Vaskpack({"grf", "new", client_ / "data.grf"});
  {
    // The game holds its archive open for writing.
    auto held = FileStream::Open(client_ / "data.grf", FileAccess::kReadWrite,
                                 FileShare::kExclusive, FileCreate::kOpenExisting);
    ASSERT_TRUE(held) << held.message();
    Run();
  }
  EXPECT_EQ(received_.back().name, "failed");
  const std::string status = worker_->Status();
  EXPECT_NE(status.find("data.grf is in use"), std::string::npos) << status;
  // All three were fetched, none applied; the downloads stay for the player.
  for (const char* name : {"one.gpf", "two.gpf", "three.gpf"}) {
    EXPECT_NE(std::find(StatusTexts().begin(), StatusTexts().end(), std::string("Getting ") + name),
              StatusTexts().end())
        << name;
  }
  EXPECT_FALSE(FileExists(client_ / "three.txt"));
  EXPECT_EQ(StoredPatchID(), 0u);
  EXPECT_EQ(TempFiles().size(), 3u);
  EXPECT_TRUE(ReadGrf(client_ / "data.grf").empty());
}

TEST_F(UpdateThreadedIntegrationTest, AnArchiveTheRunningGameHoldsKeepsTheNumber) {
  StartServer();
  ServePatch("one.gpf", {{"data/one.txt", "1"}});
  Serve("list.txt", "1 one.gpf\n");
  ServeRemote();
  Vaskpack({"grf", "new", client_ / "Data.grf"});
  const std::string before = client_.Read("Data.grf");
  {
    // Under Wine: open, with no lock a Linux process could see.
    test::HeldOpenElsewhere game(client_ / "Data.grf");
    ASSERT_TRUE(game.ok());
    Run();
  }
  EXPECT_EQ(received_.back().name, "failed");
  EXPECT_NE(worker_->Status().find("Data.grf is in use"), std::string::npos) << worker_->Status();
  EXPECT_EQ(StoredPatchID(), 0u);
  EXPECT_EQ(client_.Read("Data.grf"), before);
  EXPECT_EQ(ResolveNameCase(client_.path(), "data.grf"), "Data.grf") << "no second archive";

  // The game has ended: the same patch goes in.
  received_.clear();
  remote_.reset();
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(StoredPatchID(), 1u);
  EXPECT_EQ(ReadGrf(client_ / "Data.grf"), (GrfContents{{"data\\one.txt", "1"}}));
}

TEST_F(UpdateThreadedIntegrationTest, APatchThatVanishedStopsTheWorkerSoNoneIsSkipped) {
  // A failure that leaves no storage error code (the download was taken
  // away, say by a virus scanner) must stop the worker too: storing the
  // next patch's number would skip the missing one for good.
  UseRoot("http://127.0.0.1:9/", "remote.ini", "DefaultGRF='data.grf'");
  context_ = std::make_unique<TWorkerContext>(TWorkerContext{*options_, *language_, *database_,
                                                             queue_, manager_, remote_,
                                                             client_.path(), patcher_, build_});
  TMainWorker main(*context_, nullptr, {});
  ServePatch("two.gpf", {{"two.txt", "2"}}, {"--to-folder"});
  ASSERT_TRUE(CopyFile(server_root_ / "two.gpf", client_ / "t_0002.tmp", false));
  std::vector<std::string> texts;  // written by the worker's thread, read after it ended
  {
    TPatchWorker worker(main, main.Target(), *language_,
                        [&texts](const std::string& text) { texts.push_back(text); });
    worker.Add(client_ / "o_0001.tmp", 1);
    worker.Add(client_ / "t_0002.tmp", 2);
    worker.Start();
    while (!worker.Idle() && !worker.Finished()) SleepMs(5);
    worker.Terminate();
    EXPECT_TRUE(worker.Failed());
    EXPECT_EQ(worker.LastError(), seSuccess);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Saving", "Unknown Error"}));
  EXPECT_EQ(StoredPatchID(), 0u);
  EXPECT_FALSE(FileExists(client_ / "two.txt"));
  EXPECT_TRUE(FileExists(client_ / "t_0002.tmp")) << "a patch not applied stays";
}

TEST_F(UpdateThreadedIntegrationTest, AServerWithoutSizesStillDeliversProgressCounts) {
  StartServer({"--no-content-length"});
  ServePatch("one.gpf", {{"one.txt", RandomBytes(100000, 2)}}, {"--to-folder"});
  Serve("list.txt", "1 one.gpf\n");
  ServeRemote();
  Run();
  EXPECT_EQ(received_.back().name, "complete");
  for (const test::Received& r : received_) EXPECT_FALSE(r.name == "progress" && r.type == ueMax);
  EXPECT_GT(Count("progress"), 0u);
  EXPECT_EQ(StoredPatchID(), 1u);
}

// ---- program updates ---------------------------------------------------

TEST_F(UpdateThreadedIntegrationTest, ClientsAreUpdatedToTheirPublishedSums) {
  StartServer();
  const std::string game = "game build 2";
  const std::string tool = "tool build 5";
  ServePatch("game.gpf", {{"anything.exe", game}}, {"--to-folder"});
  ServePatch("tool.gpf", {{"t.exe", tool}}, {"--to-folder"});
  client_.Write("tool.exe", "tool build 4");
  client_.Write("setup.exe", "current");
  Serve("list.txt", "");
  ServeRemote("ClientSum=" + SumOf(game) +
              "\nClientPath=game.gpf\n[Stars]\nclients=2\n"
              "client1_sum=" +
              SumOf(tool) +
              "\nclient1_Name=tool.exe\nclient1_Path=tool.gpf\n"
              "client2_sum=" +
              SumOf("current") + "\nclient2_Name=setup.exe\nclient2_Path=gone.gpf\n");
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(client_.Read("game.exe"), game);
  EXPECT_EQ(client_.Read("tool.exe"), tool);
  EXPECT_EQ(client_.Read("setup.exe"), "current");
  EXPECT_EQ(Count("LockUI"), 2u);
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat((client_ / "game.exe").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "a client must be runnable";
#endif
  EXPECT_TRUE(TempFiles().empty());
  // Current now: a second run downloads nothing.
  received_.clear();
  remote_.reset();
  Run();
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Getting info", "Done"}));
}

// A client folder copied from Windows: the client is "Game.EXE" there and
// "game.exe" in the configuration, and only its owner may run it.
TEST_F(UpdateThreadedIntegrationTest, AClientInAnotherCaseIsReplacedInPlaceAndStillRuns) {
  StartServer();
  const std::string game = "#!/bin/sh\nexit 7\n";
  ServePatch("game.gpf", {{"anything", game}}, {"--to-folder"});
  client_.Write("Game.EXE", "#!/bin/sh\nexit 3\n");
#ifndef _WIN32
  ASSERT_EQ(::chmod((client_ / "Game.EXE").c_str(), 0700), 0);
#endif
  Serve("list.txt", "");
  ServeRemote("ClientSum=" + SumOf(game) + "\nClientPath=game.gpf\n");
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(client_.Read("Game.EXE"), game);
  EXPECT_EQ(ResolveNameCase(client_.path(), "game.exe"), "Game.EXE");
#ifndef _WIN32
  EXPECT_FALSE(FileExists(client_ / "game.exe"));
  struct stat info {};
  ASSERT_EQ(::stat((client_ / "Game.EXE").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  auto run = StartProcess("\"" + client_ / "Game.EXE" + "\"", true);
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(*run, 7);
#endif
  // Current now, found under its own name: nothing is downloaded again.
  received_.clear();
  remote_.reset();
  Run();
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Getting info", "Done"}));
}

TEST_F(UpdateThreadedIntegrationTest, AClientUpdateFailureEndsTheSeriesAndTheRun) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"MissingArchive", "client1_sum=00000001\nclient1_Name=a.exe\nclient1_Path=gone.gpf\n"},
      {"NameOutsideTheClientFolder",
       "client1_sum=00000001\nclient1_Name=../a.exe\nclient1_Path=a.gpf\n"},
  };
  StartServer();
  ServePatch("a.gpf", {{"a.exe", "a"}}, {"--to-folder"});
  ServePatch("b.gpf", {{"b.exe", "b"}}, {"--to-folder"});
  Serve("list.txt", "");
  for (const auto& [name, first] : cases) {
    SCOPED_TRACE(name);
    received_.clear();
    remote_.reset();
    ServeRemote("[Stars]\nclients=2\n" + first +
                "client2_sum=00000002\nclient2_Name=b.exe\nclient2_Path=b.gpf\n");
    Run();
    EXPECT_EQ(received_.back().name, "failed");
    EXPECT_EQ(worker_->Status(), "Update failed");
    EXPECT_FALSE(FileExists(client_ / "b.exe")) << "the series ends at the first failure";
    EXPECT_FALSE(FileExists(client_.path() + "../a.exe"));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Count("status"), 3u) << "no patch list after a failed client update";
  }
}

TEST_F(UpdateThreadedIntegrationTest, APublishedPatcherBuildIsHandedOver) {
  StartServer();
  client_.Write("patcher", "old build");
  // The new build records how it was started; the record appears whole.
  const std::string build = RecordingBuild();
  ServePatch("patcher.gpf", {{"new-build", build}}, {"--to-folder"});
  const std::string sum = SumOf(build);
  Serve("list.txt", "1 never.gpf\n");
  ServeRemote("PatcherSum=" + sum + "\nPatcherPath=patcher.gpf\n");
  Run();
  EXPECT_TRUE(shut_down_);
  EXPECT_EQ(Count("complete") + Count("failed"), 0u);
  EXPECT_EQ(worker_->Status(), "Updating patcher");
  EXPECT_EQ(Count("LockUI"), 1u);
  EXPECT_EQ(client_.Read("tmp.exe"), build);
  EXPECT_TRUE(TempFiles().empty());
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!FileExists(client_ / "started.txt") && std::chrono::steady_clock::now() < deadline) {
    SleepMs(10);
  }
  EXPECT_EQ(client_.Read("started.txt"), "@qldcqt|patcher|");
}

TEST_F(UpdateThreadedIntegrationTest, TheNewBuildGoesBesideTheRunningProgram) {
  StartServer();
  // The program runs from a folder of its own; the client is elsewhere.
  test::TempDir install;
  patcher_ = install / "patcher";
  install.Write("patcher", "old build");
  const std::string build = RecordingBuild();
  ServePatch("patcher.gpf", {{"new-build", build}}, {"--to-folder"});
  Serve("list.txt", "");
  ServeRemote("PatcherSum=" + SumOf(build) + "\nPatcherPath=patcher.gpf\n");
  Run();
  EXPECT_TRUE(shut_down_);
  EXPECT_EQ(install.Read("tmp.exe"), build);
  EXPECT_FALSE(FileExists(client_ / "tmp.exe"));
  EXPECT_TRUE(TempFiles().empty());
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!FileExists(install / "started.txt") && std::chrono::steady_clock::now() < deadline) {
    SleepMs(10);
  }
  // Started beside the old build, with its plain name.
  EXPECT_EQ(install.Read("started.txt"), "@qldcqt|patcher|");
}

TEST_F(UpdateThreadedIntegrationTest, EachBuildIsReplacedByTheOnePublishedForIt) {
  struct BuildCase {
    const char* name;
    TPatcherBuild build;
    const char* keys;  // the sum key, then the path key
  };
  const BuildCase cases[] = {
      {"WindowsWindow", TPatcherBuild::kWindowsWindow, "PatcherSum PatcherPath"},
      {"WindowsConsole", TPatcherBuild::kWindowsConsole,
       "PatcherSumWindowsCli PatcherPathWindowsCli"},
      {"LinuxWindow", TPatcherBuild::kLinuxWindow, "PatcherSumLinux PatcherPathLinux"},
      {"LinuxConsole", TPatcherBuild::kLinuxConsole, "PatcherSumLinuxCli PatcherPathLinuxCli"},
  };
  StartServer();
  client_.Write("patcher", "old build");
  Serve("list.txt", "");
  // Each build is a program that runs (it is started), told apart by what
  // follows it.
  const auto build_of = [](const BuildCase& c) {
    return RecordingBuild() + "\n# " + c.name + "\n";
  };
  std::string published;
  for (const BuildCase& c : cases) {
    const std::string build = build_of(c);
    ServePatch(std::string(c.name) + ".gpf", {{"new-build", build}}, {"--to-folder"});
    const std::string keys = c.keys;
    const size_t blank = keys.find(' ');
    published += keys.substr(0, blank) + "=" + SumOf(build) + "\n" + keys.substr(blank + 1) + "=" +
                 c.name + ".gpf\n";
  }
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The build started last may still be running; Windows keeps a running
    // program's file.
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (FileExists(client_ / "tmp.exe") && !DeleteFile(client_ / "tmp.exe") &&
           std::chrono::steady_clock::now() < deadline) {
      SleepMs(10);
    }
    received_.clear();
    remote_.reset();
    ServeRemote(published);
    build_ = c.build;
    Run();
    EXPECT_TRUE(shut_down_);
    EXPECT_TRUE(client_.Read("tmp.exe") == build_of(c));
  }
}

TEST_F(UpdateThreadedIntegrationTest, ABuildThatDoesNotMatchItsSumIsRemoved) {
  StartServer();
  client_.Write("patcher", "old build");
  ServePatch("patcher.gpf", {{"new-build", "not what was published"}}, {"--to-folder"});
  Serve("list.txt", "");
  ServeRemote("PatcherSum=0000ABCD\nPatcherPath=patcher.gpf\n");
  Run();
  EXPECT_FALSE(shut_down_);
  EXPECT_EQ(received_.back().name, "failed");
  EXPECT_EQ(worker_->Status(), "Update failed");
  EXPECT_FALSE(FileExists(client_ / "tmp.exe"));
  EXPECT_EQ(Count("LockUI"), 1u);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(client_.Read("patcher"), "old build");
}

TEST_F(UpdateThreadedIntegrationTest, ACurrentPatcherOrAnEmptyPathIsLeftAlone) {
  StartServer();
  const std::string build = "current build";
  client_.Write("patcher", build);
  const std::string lower = SumOf(build);
  Serve("list.txt", "");
  for (const std::string& extra :
       {"PatcherSum=" + lower + "\nPatcherPath=gone.gpf\n", std::string("PatcherSum=00000001\n")}) {
    SCOPED_TRACE(extra);
    received_.clear();
    remote_.reset();
    ServeRemote(extra);
    Run();
    EXPECT_EQ(received_.back().name, "complete");
    EXPECT_EQ(Count("LockUI"), 0u);
  }
}

}  // namespace
}  // namespace vask
