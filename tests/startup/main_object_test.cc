/*
 * Builds a root object from configuration text, a small in-memory language archive and a temporary
 * client folder, then checks which services InitConfig leaves behind. The fixture sets the
 * executable path first, because relative status file names are expected to resolve inside that
 * client folder. Most tests go through Init and then compare the patch number held by the worker
 * with the bytes or store on disk. The last test instead runs the worker's shutdown on a second
 * thread while the test thread serves the invoker.
 */
#include "startup/main_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "events/main_thread.h"
#include "platform/fs.h"
#include "startup/app_paths.h"
#include "state/database.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Builds a 15-byte old-format status file: the three letters, eight zero bytes, then the number
// with its lowest byte first. 0x01020304 therefore ends in the bytes 04 03 02 01.
std::string AceStatusFile(uint32_t patch_id) {
  std::string bytes = "ACE" + std::string(8, '\0');
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(patch_id >> (8 * i) & 0xFF);
  return bytes;
}

class MainObjectThreadedTest : public testing::Test {
 protected:
  void SetUp() override {
    SetAppExePath(client_ / "patcher");
    ConfArchiveWriter writer;
    writer.Add("LanguageMap.ini", "[LangMap]\nlid1033='English.ini'\n");
    writer.Add("Languages/Default.ini", "[Language]\nLangPatchingComplete='Done'\n");
    MemoryStream bytes;
    ASSERT_TRUE(writer.WriteTo(bytes).ok());
    archive_bytes_ = std::make_unique<MemoryStream>(bytes.Take());
    ASSERT_TRUE(archive_.Load(*archive_bytes_));
  }

  // A root object initialised with `config`; nullptr (and a test failure)
  // when InitConfig refused it.
  std::unique_ptr<TMainObject> Init(const std::string& config) {
    auto main =
        std::make_unique<TMainObject>(archive_, invoker_, 1033, TPatcherBuild::kLinuxConsole);
    MemoryStream data(config);
    if (!main->InitConfig(data)) {
      ADD_FAILURE() << "config did not parse";
      return nullptr;
    }
    return main;
  }

  static std::string Config(const std::string& status_file) {
    return "[Config:Main]\nStatusFile='" + status_file + "'\n";
  }

  test::TempDir client_;
  std::unique_ptr<MemoryStream> archive_bytes_;
  TConfStream archive_;
  LoopInvoker invoker_;
};

TEST_F(MainObjectThreadedTest, BuildsTheServicesFromTheConfiguration) {
  auto main = Init("[Config:Main]\nStatusFile='state.dat' RootURL='http://example.org/'\n");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->LocalOptions, nullptr);
  EXPECT_EQ(main->LocalOptions->Main.RootURL(), "http://example.org/");
  ASSERT_NE(main->Database, nullptr);
  EXPECT_EQ(main->Database->FileName(), client_ / "state.dat");
  ASSERT_NE(main->Worker(), nullptr);
  EXPECT_EQ(main->Worker()->ModuleID(), 0) << "created, not started";
  EXPECT_EQ(main->Language->LangPatchingComplete(), "Done");
  EXPECT_EQ(main->RemoteConfig, nullptr);
}

TEST_F(MainObjectThreadedTest, OldStatusFileIsImportedOnceIntoTheNewStore) {
  client_.Write("data/state.dat", AceStatusFile(0x01020304));
  {
    // The inner scope destroys the first root object before the file is read and opened again
    // below, so the checks see what it left on disk.
    auto main = Init(Config("data/state.dat"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Worker()->PatchID(), 0x01020304u);
  }
  EXPECT_NE(client_.Read("data/state.dat").substr(0, 3), "ACE") << "replaced by the new format";
  EXPECT_EQ(TDatabase(client_ / "data/state.dat").GetPatchID(), 0x01020304u);

  // The next start reads the number from the store; nothing is imported.
  auto again = Init(Config("data/state.dat"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Worker()->PatchID(), 0x01020304u);
}

TEST_F(MainObjectThreadedTest, FileOfAnotherKindIsNeitherImportedNorDeleted) {
  // Three letters and twelve filler bytes give the same 15-byte length as an importable file, so
  // the length alone cannot be what rejects it.
  const std::string other = "XYZ" + std::string(12, '\x07');
  client_.Write("state.dat", other);
  auto main = Init(Config("state.dat"));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Worker()->PatchID(), 0u);
  EXPECT_EQ(client_.Read("state.dat"), other);
}

TEST_F(MainObjectThreadedTest, StoredNumberReachesTheWorker) {
  {
    TDatabase store(client_ / "state.dat");
    ASSERT_TRUE(store.SetPatchID(77));
  }
  auto main = Init(Config("state.dat"));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Worker()->PatchID(), 77u);
}

TEST_F(MainObjectThreadedTest, MissingFoldersOfTheStatusFileAreCreated) {
  // The configured path mixes both separators, and each must count as a folder boundary for
  // state/sub to appear.
  auto main = Init(Config("state\\sub/store.dat"));
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(DirectoryExists(client_ / "state/sub"));
  EXPECT_FALSE(FileExists(client_ / "state/sub/store.dat")) << "written only when a number is";
}

TEST_F(MainObjectThreadedTest, ParseFailureCreatesNothingAndTellsTheLine) {
  client_.Write("state.dat", AceStatusFile(5));
  TMainObject main(archive_, invoker_, 1033, TPatcherBuild::kLinuxConsole);
  MemoryStream data("[Config:Main]\nStatusFile='state.dat'\n\n[Bad]\n");
  EXPECT_FALSE(main.InitConfig(data));
  EXPECT_EQ(main.ConfigParser->Row() + 1, 4);
  EXPECT_EQ(main.LocalOptions, nullptr);
  EXPECT_EQ(main.Database, nullptr);
  EXPECT_EQ(main.Worker(), nullptr);
  EXPECT_EQ(client_.Read("state.dat"), AceStatusFile(5)) << "not imported";
}

TEST_F(MainObjectThreadedTest, WorkerShutsDownThroughTheMainThread) {
  auto main = Init(Config("state.dat"));
  ASSERT_NE(main, nullptr);
  std::thread::id ran_on;
  // The handler writes ran_on through a reference without a lock; the join below orders that write
  // before the final comparison.
  main->SetShutdownHandler([&ran_on] { ran_on = std::this_thread::get_id(); });
  std::atomic<bool> returned{false};
  // ShutDown needs the invoker to be served, so it runs on its own thread while this one keeps
  // calling RunPending.
  std::thread worker_side([&] {
    main->Worker()->ShutDown();
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    invoker_.RunPending(std::chrono::milliseconds(10));
  }
  // The result is captured before Cancel, since a cancelled call may also return and set the flag,
  // which would make a timeout look like success.
  const bool served = returned;
  if (!served) invoker_.Cancel();  // release the worker side rather than hang
  worker_side.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vask
