// A repair the player stops (closing the window) while it fetches: the run
// ends without a word, nothing of the client has changed, and the next
// repair, not stopped, completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "worker_fixture.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using Files = std::map<std::string, std::string>;

// Every file below `folder`, "/" between folders.
Files ReadFiles(const std::string& folder) {
  Files files;
  const std::filesystem::path root(folder);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const Result<std::string> bytes = ReadWholeFile(item.path().string());
    files[item.path().lexically_relative(root).generic_string()] = bytes ? *bytes : "";
  }
  return files;
}

class RepairStopThreadedIntegrationTest : public test::WorkerFixture {
 protected:
  bool resumed_ = false;
};

TEST_F(RepairStopThreadedIntegrationTest, AStopWhileFetchingChangesNothing) {
  test::TempDir operator_client;
  // Bytes that do not compress: its object takes a while to come.
  std::string music(100000, '\0');
  uint32_t x = 1;
  for (char& c : music) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  operator_client.Write("BGM/01.mp3", music);
  operator_client.Write("data/clientinfo.xml", "<clientinfo/>");
  test::WriteGrf(operator_client / "data.grf", 0x200,
                 {{"data\\a.txt", std::string(200000, 'a')}, {"data\\b.txt", "bee"}});
  const test::ToolRun snapshot = test::RunTool(
      VASKPACK_PATH, {"release", "snapshot", operator_client.path(), server_root_.path()},
      server_root_);
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  // Slow enough that the stop comes while that object is on its way.
  test::HttpTestServer server(server_root_.path(), {"--throttle", "50000"});
  ASSERT_TRUE(server.ok()) << server.error();
  Serve("list.txt", "");
  Serve("remote config.ini", "[Main]\nfile_url=" + server.url() +
                                 "\n[Patch]\nPatchList=list.txt\nClientManifest=client.manifest\n");
  UseRoot(server.url());

  client_.Write("data/clientinfo.xml", "<old/>");
  test::WriteGrf(client_ / "data.grf", 0x200, {{"data\\a.txt", "short"}, {"data\\b.txt", "bee"}});
  const Files before = ReadFiles(client_.path());
  manager_.RegisterEvent(
      "status",
      [this](TUIEventType type, PTValue value, void*) {
        if (type == ueContext && value &&
            value->GetAsString().rfind("Fetching what differs", 0) == 0 && !resumed_) {
          worker_->RequestStop();
        }
      },
      nullptr);
  repair_ = true;
  Run(DefaultModules(), true);
  EXPECT_FALSE(Finished()) << "a stopped run says nothing more";
  Files after = ReadFiles(client_.path());
  for (auto it = after.begin(); it != after.end();) {
    // What the repair fetched so far, and the transfer it kept.
    const bool own = it->first.rfind(".vask-", 0) == 0;
    it = own ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);

  resumed_ = true;
  received_.clear();
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(client_.Read("BGM/01.mp3"), operator_client.Read("BGM/01.mp3"));
  EXPECT_EQ(client_.Read("data/clientinfo.xml"), "<clientinfo/>");
  EXPECT_EQ(test::ReadGrf(client_ / "data.grf"), test::ReadGrf(operator_client / "data.grf"));
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
