#include "pipeline/fetcher.h"

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace vask {

namespace {

// Passes writes on to the download's file and hashes them on the way, so
// that checking a download costs no second read.
class THashingWriter final : public Stream {
 public:
  explicit THashingWriter(Stream& Target) : fTarget(Target) {}

  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* Buffer, size_t Count) override {
    const size_t written = fTarget.Write(Buffer, Count);
    fHash.Update(Buffer, written);
    return written;
  }
  // The clients only append; a seek would make the hash a lie.
  int64_t Seek(int64_t, SeekOrigin) override { return -1; }
  int64_t Size() override { return fTarget.Size(); }
  bool SetSize(int64_t) override { return false; }

  std::string HexDigest() { return Sha256::Hex(fHash.Finish()); }

 private:
  Stream& fTarget;
  Sha256 fHash;
};

}  // namespace

struct TFetcher::TBase {
  std::string URL;
  std::unique_ptr<TNetworkComponent> Client;
  bool Left = false;  // failed for this run
};

TFetcher::TFetcher(TMainWorker& Worker) : fWorker(Worker) {
  for (std::string& url : BasesOf(*Worker.Context().RemoteConfig)) {
    auto base = std::make_unique<TBase>();
    base->URL = std::move(url);
    fBases.push_back(std::move(base));
  }
}

TFetcher::~TFetcher() = default;

std::vector<std::string> TFetcher::BasesOf(const TRemoteOptions& Remote) {
  std::vector<std::string> bases = {Remote.FileURl()};
  bases.insert(bases.end(), Remote.Mirrors().begin(), Remote.Mirrors().end());
  return bases;
}

bool TFetcher::Pause(unsigned Ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < until) {
    if (fWorker.StopRequested()) return false;
    SleepMs(10);
  }
  return !fWorker.StopRequested();
}

TFetcher::TAttempt TFetcher::Attempt(TBase& Base, const std::string& Name,
                                     const std::string& Path) {
  if (!Base.Client) {
    Base.Client = fWorker.CreateConnection(Base.URL);
    if (!Base.Client) return TAttempt::kLeaveBase;
    Base.Client->SetOnWorkBegin([this](TNetworkComponent& sender, int64_t total) {
      if (fOnWorkBegin) fOnWorkBegin(sender, total);
    });
    Base.Client->SetOnWork([this](TNetworkComponent& sender, int64_t count) {
      if (fOnWork) fOnWork(sender, count);
    });
  }
  TNetworkComponent& client = *Base.Client;
  std::string digest;
  {
    auto file = FileStream::Create(Path);
    if (!file) return TAttempt::kGiveUp;
    THashingWriter writer(**file);
    if (client.Get(Base.URL + TNetworkComponent::URLEncode(Name), writer) && (*file)->Flush()) {
      digest = writer.HexDigest();
    }
  }
  switch (client.LastEnd()) {
    case TTransferEnd::kComplete: break;
    case TTransferEnd::kTimedOut:
    case TTransferEnd::kBrokenOff: return TAttempt::kRetry;
    case TTransferEnd::kNoConnection: return TAttempt::kLeaveBase;
    case TTransferEnd::kRefused: {
      // A server error or an FTP server too busy: the base is in trouble.
      // Anything else (not found, no access) is about this file alone.
      const int code = client.GetLastErrorCode();
      const bool ftp = Base.URL.rfind("ftp://", 0) == 0;
      const bool troubled = ftp ? code >= 400 && code < 500 : code >= 500;
      return troubled ? TAttempt::kLeaveBase : TAttempt::kNextBase;
    }
    case TTransferEnd::kLocal:
    case TTransferEnd::kStopped: return TAttempt::kGiveUp;
  }
  if (digest.empty()) return TAttempt::kGiveUp;  // the file could not be flushed
  const std::optional<std::string> published = fWorker.Context().Checksums.Find(Name);
  return !published || *published == digest ? TAttempt::kDone : TAttempt::kLeaveBase;
}

bool TFetcher::Fetch(const std::string& Name, const std::string& Path, const std::string& Shown) {
  const TLanguage& language = fWorker.Context().Language;
  bool tried = false;
  for (const std::unique_ptr<TBase>& base : fBases) {
    if (base->Left) continue;
    if (tried) fWorker.SetStatus(FormatLangTemplate(language.LangOtherServer(), Shown));
    tried = true;
    unsigned pause = kFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
      const TAttempt result = Attempt(*base, Name, Path);
      if (result == TAttempt::kDone) return true;
      DeleteFile(Path);
      if (result == TAttempt::kGiveUp) return false;
      if (result == TAttempt::kRetry && attempt < kAttemptsPerBase) {
        fWorker.SetStatus(FormatLangTemplate(language.LangRetrying(), Shown));
        if (!Pause(pause)) return false;
        pause *= 2;
        continue;
      }
      if (result != TAttempt::kNextBase) base->Left = true;
      break;
    }
    if (fWorker.StopRequested()) return false;
  }
  return false;
}

}  // namespace vask
