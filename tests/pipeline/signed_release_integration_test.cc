// A patcher with release keys against real HTTP and FTP servers: the root
// server publishes the remote configuration, the patch list and the signed
// release (sha256sum lines and their minisign signature), the download bases
// the patches. Whatever about the release is wrong, the run fails with its
// own text before any base is asked for anything, and nothing is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/checksums.h"
#include "pipeline/http_client.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "release/release_check.h"
#include "release/signing.h"
#include "support/case_name.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "worker_fixture.h"

namespace vask {
namespace {

using test::GrfContents;
using test::ReadGrf;

// Each test describes a release in a Release, has Publish sign it and put it on real local
// servers, then calls Run and compares the status text, the last event, the client's archive and
// the state file with what is expected. Publish has to come before Run, because it starts the
// servers and points the client's configuration at them. Whether a download base was contacted is
// read from the servers themselves, not from the patcher. The servers and folders in bases_ and
// base_files_ pile up from one Publish to the next, so a test that publishes twice clears them in
// between.
enum class Scheme { kHttp, kFtp };

// A download server of either kind over `root`.
class Server {
 public:
  // Sets exactly one of the two pointers, and the other methods pick the protocol by which one is
  // set. The log path matters for FTP only.
  Server(Scheme scheme, const test::TempDir& root, const std::string& log) {
    if (scheme == Scheme::kHttp) {
      http_ = std::make_unique<test::HttpTestServer>(root.path());
    } else {
      ftp_ = std::make_unique<test::FtpTestServer>(root.path(), std::vector<std::string>{},
                                                   std::vector<std::string>{"--command-log", log});
    }
    log_ = log;
  }
  bool ok() const { return http_ ? http_->ok() : ftp_->ok(); }
  std::string url() const { return http_ ? http_->url() : ftp_->url(); }
  // Whether anything was fetched from the server.
  bool Asked() const {
    // RETR is the FTP command that transfers a file, so a login or a directory change alone does
    // not count. A log that cannot be read counts as nothing fetched.
    if (ftp_) {
      const Result<std::string> log = ReadWholeFile(log_);
      return log && log->find("RETR") != std::string::npos;
    }
    // The HTTP server reports its own downloads under ".gets", and an empty answer means there
    // were none. If this request itself fails, the test fails too, so a broken check cannot pass
    // as "not asked".
    THTTPClientComponent client;
    MemoryStream gets;
    EXPECT_TRUE(client.Get(http_->url() + ".gets", gets));
    return !gets.data().empty();
  }

 private:
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::FtpTestServer> ftp_;
  std::string log_;
};

// The clock is cut to whole seconds before the offset is added. A negative offset gives a moment
// already past: hours(-1) is an hour ago.
std::string Expiring(std::chrono::hours from_now) {
  return FormatUtc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                   from_now);
}

// A failed generation is recorded as a test failure and yields an empty key, since the result
// holds no key to dereference then.
TMinisignSecretKey NewKey() {
  Result<TMinisignSecretKey> key = GenerateMinisignKey();
  EXPECT_TRUE(key.ok()) << key.message();
  return key.ok() ? *key : TMinisignSecretKey{};
}

// The keys of every test: the one the patcher trusts, one it does not.
const TMinisignSecretKey& TrustedKey() {
  // Made on the first call and kept until the program ends, so signing and checking see the same
  // key and Release may hold its address.
  static const TMinisignSecretKey key = NewKey();
  return key;
}
const TMinisignSecretKey& OtherKey() {
  static const TMinisignSecretKey key = NewKey();
  return key;
}

// What the root server publishes; each case changes some of it.
struct Release {
  // The number and expiry travel in the signature's comment. Unless a case changes it, the release
  // is number 5 and valid for another day.
  std::string comment = "seq=5 expires=" + Expiring(std::chrono::hours(24));
  TMinisignAlgorithm algorithm = TMinisignAlgorithm::kHashed;
  // Not owned; it points at one of the static keys above.
  const TMinisignSecretKey* signer = &TrustedKey();
  bool named = true;        // the remote configuration names the release
  bool signature = true;    // the signature file is there
  bool lists_patch = true;  // the release names 0001.gpf
  std::string keys = MinisignKeyLine(TrustedKey().Public());
  // Zero leaves the stored number untouched. Against release 5, a stored 5 is still accepted and a
  // stored 6 makes it a rollback.
  uint64_t accepted = 0;  // the highest release this client took before
  // Done to the published files after signing.
  std::function<void(const test::TempDir& root, const test::TempDir& base)> after;
};

// The status also decides every other expectation: "Done" means the release was taken, and other
// texts mean it was refused.
struct SignedCase {
  std::string name;
  std::function<void(Release&)> change;
  std::string status;  // the run's last status text; "Done" when it patched
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const SignedCase& row, std::ostream* out) { *out << row.name; }

class SignedReleaseThreadedIntegrationTest : public test::WorkerFixture {
 protected:
  // Both patches write the same entry, data/one.txt, with different text, so the archive's
  // contents show which of them was applied.
  void SetUp() override {
    WorkerFixture::SetUp();
    patch_ = MakePatch("0001.gpf", "the first patch");
    altered_ = MakePatch("altered.gpf", "what nobody signed");
  }

  // Builds the patch from a folder of its own, such as src-0001.gpf/data/one.txt, and returns the
  // bytes of the finished file, to be hashed or served later.
  std::string MakePatch(const std::string& name, const std::string& text) {
    scratch_.Write("src-" + name + "/data/one.txt", text);
    const test::ToolRun run = test::RunTool(
        VASKPACK_PATH, {"patch", "make", scratch_ / name, scratch_ / ("src-" + name)}, scratch_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return scratch_.Read(name);
  }

  // Starts the root server and one base per entry of `bases` (the bytes of
  // 0001.gpf there), and publishes `release` with them.
  void Publish(Scheme scheme, const Release& release, const std::vector<std::string>& bases) {
    // The counter keeps log names apart, such as root1.log and base2-0.log, so that commands from
    // one publish are not read as those of another.
    const std::string run = std::to_string(++publishes_);
    root_ = std::make_unique<Server>(scheme, root_files_, scratch_ / ("root" + run + ".log"));
    ASSERT_TRUE(root_->ok());
    std::string file_url;
    std::string mirrors;
    // The first base becomes file_url and the rest become mirrors, separated by spaces: with three
    // bases, the second and third give "url1 url2". Each base has its own folder, so the same file
    // name can carry different bytes on each.
    for (size_t i = 0; i < bases.size(); ++i) {
      base_files_.push_back(std::make_unique<test::TempDir>());
      base_files_.back()->Write("0001.gpf", bases[i]);
      bases_.push_back(
          std::make_unique<Server>(scheme, *base_files_.back(),
                                   scratch_ / ("base" + run + "-" + std::to_string(i) + ".log")));
      ASSERT_TRUE(bases_.back()->ok());
      (i == 0 ? file_url : mirrors) += (i > 1 ? " " : "") + bases_.back()->url();
    }
    root_files_.Write("list.txt", "1 0001.gpf\n");
    // Must hash the very bytes written to list.txt above, or every release would be refused for
    // its patch list.
    std::string sums = ChecksumLine(Sha256::HexOf("1 0001.gpf\n"), "list.txt");
    // The sum is that of the good patch whatever the bases serve, which is how a base with altered
    // bytes comes to disagree with the release.
    if (release.lists_patch) sums += ChecksumLine(Sha256::HexOf(patch_), "0001.gpf");
    root_files_.Write("sums.txt", sums);
    if (release.signature) {
      // Signs the same string that was written to sums.txt; a difference of one byte would make
      // the signature invalid.
      const Result<std::string> signature =
          SignMinisign(sums, *release.signer, release.comment, release.algorithm);
      ASSERT_TRUE(signature.ok()) << signature.message();
      root_files_.Write("sums.txt.minisig", *signature);
    }
    root_files_.Write("remote config.ini", "[Main]\nfile_url=" + file_url +
                                               (mirrors.empty() ? "" : "\nmirrors=" + mirrors) +
                                               "\n[Patch]\nPatchList=list.txt\n" +
                                               (release.named ? "Checksums=sums.txt\n" : ""));
    // Runs once everything is signed and written, so its changes are not covered by the signature.
    // It is handed the first base's folder, so `bases` must not be empty.
    if (release.after) release.after(root_files_, *base_files_.front());
    UseRoot(root_->url(), "remote config.ini",
            "DefaultGRF='data.grf' ReleaseKeys='" + release.keys + "'");
    if (release.accepted > 0) database_->SetReleaseSeq(release.accepted);
  }

  bool Patched() const {
    // Compares the whole archive, so an extra entry or the altered text counts as not patched. The
    // patch's data/one.txt is stored in the archive as data\one.txt.
    return FileExists(client_ / "data.grf") &&
           ReadGrf(client_ / "data.grf") == GrfContents{{"data\\one.txt", "the first patch"}};
  }
  bool AnyBaseAsked() const {
    return std::any_of(bases_.begin(), bases_.end(),
                       [](const std::unique_ptr<Server>& base) { return base->Asked(); });
  }
  // Opens the state file anew, so the checks see what the run left on disk and not what database_
  // holds in memory.
  TDatabase Stored() const { return TDatabase(client_ / "state.dat"); }

  // Members are destroyed in reverse order, so each server declared below goes before the folder
  // it serves from.
  test::TempDir scratch_;
  test::TempDir root_files_;
  std::unique_ptr<Server> root_;
  std::vector<std::unique_ptr<test::TempDir>> base_files_;
  std::vector<std::unique_ptr<Server>> bases_;
  std::string patch_;
  std::string altered_;
  int publishes_ = 0;
};

class SignedReleaseCaseThreadedIntegrationTest
    : public SignedReleaseThreadedIntegrationTest,
      public testing::WithParamInterface<std::tuple<Scheme, SignedCase>> {};

const char kRefusedBadSignature[] =
    "The server's release does not carry a valid signature; nothing was updated";

std::vector<SignedCase> Cases() {
  return {
      {"Accepted", [](Release&) {}, "Done"},
      {"LegacySignature", [](Release& r) { r.algorithm = TMinisignAlgorithm::kLegacy; }, "Done"},
      {"ASecondKeyForTheChangeOver",
       [](Release& r) {
         // The new key stands before the usual one, separated by a space, and signs the release.
         // One match among the listed keys is enough.
         r.keys = MinisignKeyLine(OtherKey().Public()) + " " + r.keys;
         r.signer = &OtherKey();
       },
       "Done"},
      {"SameReleaseAgain", [](Release& r) { r.accepted = 5; }, "Done"},
      {"NotNamed", [](Release& r) { r.named = false; },
       "The server publishes no signed release; nothing was updated"},
      {"NoSignature", [](Release& r) { r.signature = false; },
       "The server's release is not signed; nothing was updated"},
      {"OtherKey", [](Release& r) { r.signer = &OtherKey(); },
       "The server's release is signed by a key this patcher does not trust; nothing was updated"},
      {"AlteredRelease",
       [](Release& r) {
         // The added line has the right form, 64 hex digits and a name, so only the signature can
         // give the change away.
         r.after = [](const test::TempDir& root, const test::TempDir&) {
           root.Write("sums.txt", root.Read("sums.txt") + std::string(64, '0') + "  0002.gpf\n");
         };
       },
       kRefusedBadSignature},
      {"MalformedSignature",
       [](Release& r) {
         // The file is there but is no signature, as when a web server answers with an error page.
         // That gives a different text from a missing file.
         r.after = [](const test::TempDir& root, const test::TempDir&) {
           root.Write("sums.txt.minisig", "<html>Not Found</html>\n");
         };
       },
       kRefusedBadSignature},
      {"Rollback", [](Release& r) { r.accepted = 6; },
       "The server offers an older release than one already installed; nothing was updated"},
      {"Expired",
       [](Release& r) { r.comment = "seq=5 expires=" + Expiring(std::chrono::hours(-1)); },
       "The server's release has expired; nothing was updated"},
      {"MalformedComment",
       [](Release& r) { r.comment = "seq=five expires=" + Expiring(std::chrono::hours(24)); },
       "The server's release does not state its number and expiry; nothing was updated"},
      {"UnreadableKeys", [](Release& r) { r.keys = "RWnotakey"; },
       "This patcher's release keys cannot be read; nothing was updated"},
      {"AlteredPatchList",
       [](Release& r) {
         // sums.txt and its signature stay valid here; the longer list simply no longer has the
         // sum the release states for it.
         r.after = [](const test::TempDir& root, const test::TempDir&) {
           root.Write("list.txt", "1 0001.gpf\n2 0002.gpf\n");
         };
       },
       "list.txt does not match the signed release"},
  };
}

TEST_P(SignedReleaseCaseThreadedIntegrationTest, TakesOrRefusesBeforeAnyDownload) {
  const auto& [scheme, row] = GetParam();
  Release release;
  // The case must change the release before Publish, which signs and writes what it finds there.
  row.change(release);
  Publish(scheme, release, {patch_});
  Run();
  EXPECT_EQ(worker_->Status(), row.status);
  const bool taken = row.status == "Done";
  EXPECT_EQ(received_.back().name, taken ? "complete" : "failed");
  EXPECT_EQ(Patched(), taken);
  EXPECT_EQ(AnyBaseAsked(), taken) << "a base was asked for a patch";
  // The 1 is the number in front of 0001.gpf in list.txt.
  EXPECT_EQ(Stored().GetPatchID(), taken ? 1u : 0u);
  // A refusal leaves the earlier number alone: the rollback case keeps 6, and cases that start
  // without one keep 0.
  EXPECT_EQ(Stored().GetReleaseSeq(), taken ? 5u : release.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedReleaseCaseThreadedIntegrationTest,
                         testing::Combine(testing::Values(Scheme::kHttp, Scheme::kFtp),
                                          testing::ValuesIn(Cases())),
                         [](const testing::TestParamInfo<std::tuple<Scheme, SignedCase>>& row) {
                           // Joins protocol and case into names such as HttpAccepted or
                           // FtpRollback. GoogleTest needs them unique and made of letters, digits
                           // and underscores, so case names carry no blanks.
                           return std::string(std::get<0>(row.param) == Scheme::kHttp ? "Http"
                                                                                      : "Ftp") +
                                  std::get<1>(row.param).name;
                         });

class SignedPatchThreadedIntegrationTest : public SignedReleaseThreadedIntegrationTest,
                                           public testing::WithParamInterface<Scheme> {};

// A patch the release does not vouch for is never applied: the run ends
// with the usual text, and the patch number and release stay as they were.
TEST_P(SignedPatchThreadedIntegrationTest, APatchThatDoesNotMatchIsNeverApplied) {
  // First the release lists the good sum while the base serves altered bytes; then the base serves
  // the good patch but the release has no line for it.
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "altered" : "not in the release");
    Release release;
    release.lists_patch = listed;
    Publish(GetParam(), release, {listed ? altered_ : patch_});
    Run();
    EXPECT_EQ(worker_->Status(), "Failed 0001.gpf");
    EXPECT_EQ(received_.back().name, "failed");
    const std::vector<std::string> texts = StatusTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0001.gpf does not match the signed release"),
              listed ? 0 : 1);
    EXPECT_FALSE(FileExists(client_ / "data.grf"));
    EXPECT_EQ(Stored().GetPatchID(), 0u);
    // The release's signature was valid both times, yet its number is not stored, because its
    // patch did not go in.
    EXPECT_EQ(Stored().GetReleaseSeq(), 0u);
    // Not even fetched when the release does not name it.
    EXPECT_EQ(AnyBaseAsked(), listed);
    // The first round did download from its base, so keeping that server would make AnyBaseAsked
    // true in the second. Servers are dropped before the folders they serve.
    received_.clear();
    remote_.reset();
    bases_.clear();
    base_files_.clear();
  }
}

TEST_P(SignedPatchThreadedIntegrationTest, AnAlteredPatchOnTheFirstBaseComesFromTheNext) {
  // The altered bytes are on file_url and the good ones on the only mirror, so success requires
  // rejecting the first download and going on.
  Publish(GetParam(), Release{}, {altered_, patch_});
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_TRUE(Patched());
  const std::vector<std::string> texts = StatusTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Trying another server for 0001.gpf"),
            texts.end());
  EXPECT_EQ(Stored().GetReleaseSeq(), 5u);
}

#ifndef _WIN32
// A release as an operator with minisign makes it: its own key pair, the
// checksum file signed with `minisign -S -t`.
TEST_P(SignedPatchThreadedIntegrationTest, TakesAReleaseSignedByMinisign) {
  const auto minisign = [this](const std::vector<std::string>& args) {
    const test::ToolRun run = test::RunTool(MINISIGN_PATH, args, scratch_);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  };
  // -W makes a key without a password, so neither this call nor the signing below stops to prompt
  // for one.
  minisign({"-G", "-W", "-p", scratch_ / "op.pub", "-s", scratch_ / "op.key"});
  const Result<TMinisignKey> key = ParseMinisignKey(scratch_.Read("op.pub"));
  ASSERT_TRUE(key.ok()) << key.message();
  Release release;
  release.keys = MinisignKeyLine(*key);
  // Keeps Publish from writing its own signature. minisign can sign only after Publish has written
  // sums.txt, and must do so before Run; it puts sums.txt.minisig beside that file.
  release.signature = false;
  Publish(GetParam(), release, {patch_});
  minisign({"-S", "-s", scratch_ / "op.key", "-m", root_files_ / "sums.txt", "-t",
            "seq=3 expires=" + Expiring(std::chrono::hours(24))});
  Run();
  EXPECT_EQ(received_.back().name, "complete") << worker_->Status();
  EXPECT_TRUE(Patched());
  // 3 comes from the comment given to minisign; the default release would have left 5.
  EXPECT_EQ(Stored().GetReleaseSeq(), 3u);
}
#endif

INSTANTIATE_TEST_SUITE_P(Schemes, SignedPatchThreadedIntegrationTest,
                         testing::Values(Scheme::kHttp, Scheme::kFtp),
                         [](const testing::TestParamInfo<Scheme>& row) {
                           return row.param == Scheme::kHttp ? "Http" : "Ftp";
                         });

}  // namespace
}  // namespace vask
