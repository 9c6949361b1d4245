// Downloads from several bases: file_url and the mirrors after it, each a
// real test server with its own files and faults, the checksum file from
// the root server. What reaches the client folder must be the intact file,
// from the first base that serves it so, or nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/checksums.h"
#include "pipeline/fetcher.h"
#include "pipeline/http_client.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/unused_port.h"
#include "worker_fixture.h"

namespace vask {
namespace {

using test::GrfContents;
using test::ReadGrf;

class MirrorsThreadedIntegrationTest : public test::WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    // The root server: remote configuration, patch list, checksum file.
    root_ = std::make_unique<test::HttpTestServer>(server_root_.path());
    ASSERT_TRUE(root_->ok()) << root_->error();
    UseRoot(root_->url(), "remote config.ini", "DefaultGRF='data.grf'");
    patch_ = MakePatch("0001.gpf", {{"data/one.txt", "the first patch"}});
    other_ = MakePatch("other.gpf", {{"data/one.txt", "not what was published"}});
    published_ = patch_;
  }

  // A GRF patch made by vaskpack from `files`; its bytes.
  std::string MakePatch(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, bytes] : files) scratch_.Write("src-" + name + "/" + file, bytes);
    const test::ToolRun run = test::RunTool(
        VASKPACK_PATH, {"patch", "make", scratch_ / name, scratch_ / ("src-" + name)}, scratch_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return scratch_.Read(name);
  }

  // A mirror serving `files` (name -> bytes) with the server's `options`.
  std::string Mirror(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& options = {}) {
    auto root = std::make_unique<test::TempDir>();
    for (const auto& [name, bytes] : files) root->Write(name, bytes);
    auto server = std::make_unique<test::HttpTestServer>(root->path(), options);
    EXPECT_TRUE(server->ok()) << server->error();
    std::string url = server->url();
    mirror_roots_.push_back(std::move(root));
    mirrors_.push_back(std::move(server));
    return url;
  }
  // A mirror whose every answer is `status`.
  std::string FailingMirror(int status) {
    scratch_.Write("rules-" + std::to_string(status) + ".json",
                   "{\"/0001.gpf\": {\"status\": " + std::to_string(status) + "}}");
    return Mirror({}, {"--rules", scratch_ / ("rules-" + std::to_string(status) + ".json")});
  }
  static std::string Refusing() {
    return "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/";
  }

  // The remote configuration: `bases` (file_url, then the mirrors), the
  // patch list naming 0001.gpf, and the checksum file when `sums`.
  void Publish(const std::vector<std::string>& bases, bool sums = true) {
    std::string mirrors;
    for (size_t i = 1; i < bases.size(); ++i) mirrors += (i > 1 ? " " : "") + bases[i];
    Serve("list.txt", "1 0001.gpf\n");
    Serve("sums.txt", ChecksumLine(Sha256::HexOf(published_), "0001.gpf"));
    Serve("remote config.ini",
          "[Main]\nfile_url=" + bases[0] + (mirrors.empty() ? "" : "\nmirrors=" + mirrors) +
              "\n[Patch]\nPatchList=list.txt\n" + (sums ? "Checksums=sums.txt\n" : ""));
  }

  // A client folder as before any run.
  void StartOver() {
    received_.clear();
    remote_.reset();
    database_.reset();
    DeleteFile(client_ / "data.grf");
    DeleteFile(client_ / "state.dat");
    database_ = std::make_unique<TDatabase>(client_ / "state.dat");
  }

  // The Range headers a test server received, one a line.
  static std::string RangesAsked(const std::string& server) {
    THTTPClientComponent client;
    MemoryStream text;
    EXPECT_TRUE(client.Get(server + ".ranges", text));
    return text.Take();
  }

  // Files the fetcher keeps for a broken transfer, left in the client folder.
  size_t PartsLeft() {
    size_t parts = 0;
    const Result<std::vector<DirEntry>> entries = ListDirectory(client_.path());
    for (const DirEntry& entry : entries.value()) {
      parts += entry.name.rfind(".vask-", 0) == 0;
    }
    return parts;
  }

  size_t CountStatus(const std::string& text) const {
    const std::vector<std::string> texts = StatusTexts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  bool Patched() const {
    return ReadGrf(client_ / "data.grf") == GrfContents{{"data\\one.txt", "the first patch"}};
  }
  uint32_t StoredPatchID() { return TDatabase(client_ / "state.dat").GetPatchID(); }

  test::TempDir scratch_;
  std::unique_ptr<test::HttpTestServer> root_;
  std::vector<std::unique_ptr<test::TempDir>> mirror_roots_;
  std::vector<std::unique_ptr<test::HttpTestServer>> mirrors_;
  std::string patch_;
  std::string other_;
  std::string published_ = patch_;  // what the checksum file vouches for
  bool resumed_run_ = false;
};

// Each first base fails in its own way; the mirror after it serves the file.
TEST_F(MirrorsThreadedIntegrationTest, AFailingBaseGivesWayToTheNextMirror) {
  struct Case {
    const char* name;
    std::function<std::string()> first;  // starts the first base, gives its URL
    size_t retries;                      // "Retrying" texts before the switch
  };
  const Case cases[] = {
      {"RefusesConnections", [] { return Refusing(); }, 0},
      {"AnswersWith500", [this] { return FailingMirror(500); }, 0},
      // Nothing arrives, so nothing can be continued: the tries run out.
      {"DropsEveryTransferAtOnce",
       [this] {
         return Mirror({{"0001.gpf", patch_}}, {"--drop-after", "0"});
       },
       TFetcher::kAttemptsPerBase - 1},
      {"ServesADamagedFile",
       [this] {
         return Mirror({{"0001.gpf", other_}});
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    const std::string first = c.first();
    Publish({first, Mirror({{"0001.gpf", patch_}})});
    Run();
    EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
    EXPECT_TRUE(Patched());
    EXPECT_EQ(StoredPatchID(), 1u);
    EXPECT_EQ(CountStatus("Retrying 0001.gpf"), c.retries);
    EXPECT_EQ(CountStatus("Trying another server for 0001.gpf"), 1u);
  }
}

TEST_F(MirrorsThreadedIntegrationTest, WhenEveryBaseFailsNothingIsAppliedAndTheNumberStays) {
  Publish({Refusing(), FailingMirror(503), Mirror({{"0001.gpf", other_}}), Mirror({})});
  Run();
  EXPECT_EQ(received_.back().name, "failed");
  EXPECT_EQ(worker_->Status(), "Failed 0001.gpf");
  EXPECT_EQ(StoredPatchID(), 0u);
  EXPECT_FALSE(FileExists(client_ / "data.grf"));
  EXPECT_EQ(CountStatus("Trying another server for 0001.gpf"), 3u);
}

TEST_F(MirrorsThreadedIntegrationTest, ABaseThatOnlyLacksAFileKeepsItsPlaceForTheNext) {
  const std::string second = MakePatch("0002.gpf", {{"data/two.txt", "the second patch"}});
  // 0001 only on the mirror, 0002 only on file_url: a base that lacked one
  // file is not left for the rest.
  const std::string first = Mirror({{"0002.gpf", second}});
  const std::string mirror = Mirror({{"0001.gpf", patch_}});
  Serve("list.txt", "1 0001.gpf\n2 0002.gpf\n");
  Serve("remote config.ini",
        "[Main]\nfile_url=" + first + "\nmirrors=" + mirror + "\n[Patch]\nPatchList=list.txt\n");
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(ReadGrf(client_ / "data.grf"), (GrfContents{{"data\\one.txt", "the first patch"},
                                                        {"data\\two.txt", "the second patch"}}));
  EXPECT_EQ(StoredPatchID(), 2u);
}

TEST_F(MirrorsThreadedIntegrationTest, AnFtpMirrorServesWhatTheWebBaseCannot) {
  test::TempDir ftp_root;
  ftp_root.Write("pub/0001.gpf", patch_);
  test::FtpTestServer ftp(ftp_root.path(), {});
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  Publish({FailingMirror(500), ftp.url() + "pub/"});
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_TRUE(Patched());
}

TEST_F(MirrorsThreadedIntegrationTest, WithoutChecksumsADamagedFileIsTakenAsBefore) {
  // No checksum file: the first base's file is what the server publishes.
  Publish({Mirror({{"0001.gpf", other_}}), Mirror({{"0001.gpf", patch_}})}, false);
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_EQ(ReadGrf(client_ / "data.grf"),
            (GrfContents{{"data\\one.txt", "not what was published"}}));
  EXPECT_EQ(CountStatus("Trying another server for 0001.gpf"), 0u);
}

TEST_F(MirrorsThreadedIntegrationTest, AChecksumFileThatCannotBeFetchedEndsTheRun) {
  Publish({Mirror({{"0001.gpf", patch_}})});
  DeleteFile(server_root_ / "sums.txt");
  Run();
  EXPECT_EQ(received_.back().name, "failed");
  EXPECT_EQ(worker_->Status(), "No contact");
  EXPECT_FALSE(FileExists(client_ / "data.grf"));
}

// A transfer cut half-way is tried again on the same base, asking for the
// rest. Whatever the server does with that request, what is applied is one
// version of the file whole, never the first half of one glued to the
// second half of another: the only base serves nothing else, and the
// checksum file vouches for the version it serves last.
TEST_F(MirrorsThreadedIntegrationTest, ABrokenTransferContinuesOrStartsOverOnTheSameBase) {
  // The same size: only the version's name tells the two apart.
  const std::string next = MakePatch("0001-new.gpf", {{"data/one.txt", "THE FIRST PATCH"}});
  ASSERT_EQ(next.size(), patch_.size());
  const std::string half = std::to_string(patch_.size() / 2);
  const std::string cut = "\"drop_after\": " + half + ", \"drops\": 1";
  struct Case {
    const char* name;
    std::string rule;  // for /0001.gpf, beside the cut of its first transfer
    bool replaced;     // the server's file is replaced after the first transfer
    size_t retries;    // a range of another version is refused and asked again whole
  };
  const Case cases[] = {
      {"ServesTheRest", "", false, 1},
      {"IgnoresTheRange", ", \"ignore_ranges\": true", false, 1},
      {"ServesTheNewFileWholeWhenItChanged", ", \"changes_to\": \"0001-new.gpf\"", true, 1},
      {"ServesARangeOfTheChangedFile",
       ", \"changes_to\": \"0001-new.gpf\", \"ignore_if_range\": true", true, 2},
      // "bytes 0-LAST/TOTAL" for the rest: not the bytes after those kept.
      {"ServesARangeFromTheWrongOffset", ", \"range_from\": 0", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    scratch_.Write("rules.json", "{\"/0001.gpf\": {" + cut + c.rule + "}}");
    const std::string mirror = Mirror({{"0001.gpf", patch_}, {"0001-new.gpf", next}},
                                      {"--rules", scratch_ / "rules.json"});
    published_ = c.replaced ? next : patch_;
    Publish({mirror});
    Run();
    EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
    EXPECT_EQ(ReadGrf(client_ / "data.grf"),
              (GrfContents{{"data\\one.txt", c.replaced ? "THE FIRST PATCH" : "the first patch"}}));
    EXPECT_EQ(StoredPatchID(), 1u);
    EXPECT_EQ(CountStatus("Retrying 0001.gpf"), c.retries);
    EXPECT_EQ(RangesAsked(mirror), "bytes=" + half + "-\n");
    EXPECT_EQ(PartsLeft(), 0u);
  }
}

TEST_F(MirrorsThreadedIntegrationTest, AnFtpTransferCutHalfWayContinuesFromItsOffset) {
  test::TempDir ftp_root;
  ftp_root.Write("pub/0001.gpf", patch_);
  const std::string half = std::to_string(patch_.size() / 2);
  // Every retrieval ends after half the file: only a continued one ends it.
  test::FtpTestServer ftp(ftp_root.path(), {},
                          {"--drop-after", half, "--command-log", scratch_ / "ftp.log"});
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  Publish({ftp.url() + "pub/"});
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_TRUE(Patched());
  EXPECT_EQ(CountStatus("Retrying 0001.gpf"), 1u);
  EXPECT_NE(scratch_.Read("ftp.log").find("REST " + half + "\n"), std::string::npos);
}

TEST_F(MirrorsThreadedIntegrationTest, ARunThatFetchedEverythingDropsPartsKeptForOtherFiles) {
  // Kept by an earlier run for a file that is no longer published.
  client_.Write(".vask-0123456789abcdef.part", "half a patch");
  client_.Write(".vask-0123456789abcdef.info", "http://mirror/\n\"v\"\n24\n");
  client_.Write(".vask-notes.txt", "not the fetcher's");
  Publish({Mirror({{"0001.gpf", patch_}})});
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_FALSE(FileExists(client_ / ".vask-0123456789abcdef.part"));
  EXPECT_FALSE(FileExists(client_ / ".vask-0123456789abcdef.info"));
  EXPECT_TRUE(FileExists(client_ / ".vask-notes.txt"));
}

TEST_F(MirrorsThreadedIntegrationTest, AStopDuringTheRetriesEndsTheRunAtOnce) {
  // A base that drops every transfer keeps the fetcher retrying; the stop
  // comes as the first retry is announced.
  Publish({Mirror({{"0001.gpf", patch_}}, {"--drop-after", std::to_string(patch_.size() / 2)}),
           Mirror({{"0001.gpf", patch_}})});
  manager_.RegisterEvent(
      "status",
      [this](TUIEventType type, PTValue value, void*) {
        if (type == ueContext && value && value->GetAsString() == "Retrying 0001.gpf") {
          worker_->RequestStop();
        }
      },
      nullptr);
  Run(DefaultModules(), true);
  EXPECT_FALSE(Finished()) << "a stopped run says nothing more";
  EXPECT_FALSE(FileExists(client_ / "data.grf"));
  EXPECT_EQ(StoredPatchID(), 0u);
}

TEST_F(MirrorsThreadedIntegrationTest, TheNextStartContinuesWhatAStoppedRunKept) {
  // Every transfer of this base ends half-way: only one that continues the
  // first half can end it.
  const std::string half = std::to_string(patch_.size() / 2);
  const std::string base = Mirror({{"0001.gpf", patch_}}, {"--drop-after", half});
  Publish({base});
  manager_.RegisterEvent(
      "status",
      [this](TUIEventType type, PTValue value, void*) {
        if (type == ueContext && value && value->GetAsString() == "Retrying 0001.gpf" &&
            !resumed_run_) {
          worker_->RequestStop();
        }
      },
      nullptr);
  Run(DefaultModules(), true);
  ASSERT_FALSE(Finished());
  EXPECT_EQ(PartsLeft(), 2u) << "the half and its record are kept";

  resumed_run_ = true;
  received_.clear();
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_TRUE(Patched());
  EXPECT_EQ(CountStatus("Retrying 0001.gpf"), 0u);
  EXPECT_EQ(RangesAsked(base), "bytes=" + half + "-\n");
  EXPECT_EQ(PartsLeft(), 0u);
}

}  // namespace
}  // namespace vask
