#include "pipeline/fetcher.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "pipeline/hash_thread.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace vask {

namespace {

// Makes `File` empty. An empty file is left alone: on ext4 truncating a
// file to nothing makes its close wait until all the data written
// afterwards is on the disk.
bool Empty(FileStream& File) {
  return (File.Size() == 0 || File.SetSize(0)) && File.Seek(0, SeekOrigin::kBegin) == 0;
}

// Passes writes on to the download's file and hashes them on the way, so
// that checking a download costs no second read. The hash runs on a thread
// of its own, which the receiving thread would otherwise wait for.
class THashingWriter final : public Stream {
 public:
  THashingWriter(FileStream& Target, const Sha256& Kept) : fTarget(Target), fHash(Kept) {}

  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* Buffer, size_t Count) override {
    const size_t written = fTarget.Write(Buffer, Count);
    fHash.Update(Buffer, written);
    // The disk writes while the rest arrives, instead of all at once in the
    // flush that ends the download.
    fUnflushed += written;
    if (fUnflushed >= kWritebackEvery) {
      fTarget.StartFlush();
      fUnflushed = 0;
    }
    return written;
  }
  // The clients only append; a seek would make the hash a lie.
  int64_t Seek(int64_t, SeekOrigin) override { return -1; }
  int64_t Size() override { return fTarget.Size(); }
  bool SetSize(int64_t) override { return false; }

  // Empties the file and the hash, for a server that sends the whole file.
  bool Restart() {
    fHash.Reset();
    return Empty(fTarget);
  }
  std::string HexDigest() { return Sha256::Hex(fHash.Finish()); }

 private:
  static constexpr size_t kWritebackEvery = 8 << 20;

  FileStream& fTarget;
  THashThread fHash;
  size_t fUnflushed = 0;
};

// Hashes the first `Size` bytes of `File` and leaves it positioned after
// them; false when they cannot be read.
bool HashKept(FileStream& File, int64_t Size, Sha256& Hash) {
  std::vector<char> chunk(1 << 20);
  if (File.Seek(0, SeekOrigin::kBegin) != 0) return false;
  for (int64_t left = Size; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
    if (!File.ReadExact(chunk.data(), want)) return false;
    Hash.Update(chunk.data(), want);
    left -= static_cast<int64_t>(want);
  }
  return File.SetSize(Size) && File.Seek(0, SeekOrigin::kEnd) == Size;
}

}  // namespace

// What is kept of a download that broke off: its bytes, and a record of
// the base they came from and of the file's version and size there, under
// names made from the file's name so that the next run finds them.
struct TFetcher::TPart {
  static constexpr char kPrefix[] = ".vask-";
  static constexpr size_t kHexDigits = 16;
  static constexpr char kDataSuffix[] = ".part";
  static constexpr char kRecordSuffix[] = ".info";

  std::string Data;
  std::string Record;

  TPart(const std::string& Folder, const std::string& Name) {
    const std::string stem = Folder + kPrefix + Sha256::HexOf(Name).substr(0, kHexDigits);
    Data = stem + kDataSuffix;
    Record = stem + kRecordSuffix;
  }

  // Whether `FileName` is a name this fetcher gives kept parts or records.
  static bool Named(const std::string& FileName) {
    const size_t prefix = sizeof kPrefix - 1;
    if (FileName.size() != prefix + kHexDigits + sizeof kDataSuffix - 1 ||
        FileName.compare(0, prefix, kPrefix) != 0) {
      return false;
    }
    for (size_t i = prefix; i < prefix + kHexDigits; ++i) {
      const char c = FileName[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const std::string suffix = FileName.substr(prefix + kHexDigits);
    return suffix == kDataSuffix || suffix == kRecordSuffix;
  }

  // The version and size recorded for bytes kept from `Base` (the bytes'
  // count is the caller's to fill in); empty when none is recorded.
  TKeptPart KeptFrom(const std::string& Base) const {
    const Result<std::string> text = ReadWholeFile(Record);
    if (!text) return {};
    std::vector<std::string> lines;
    SplitByChar('\n', *text, lines, 0);
    if (lines.size() != 4 || !lines[3].empty() || lines[0] != Base) return {};
    TKeptPart kept;
    kept.Validator = lines[1];
    const std::string& total = lines[2];
    const auto [end, error] =
        std::from_chars(total.data(), total.data() + total.size(), kept.Total);
    if (error != std::errc() || end != total.data() + total.size()) return {};
    return kept;
  }
  // Records where the kept bytes come from; a version that cannot be told
  // again is not recorded, and its bytes are not continued.
  bool Remember(const std::string& Base, const TBodyStart& Start) const {
    DeleteFile(Record);
    if (Start.Validator.empty() || Start.Total <= 0 ||
        Start.Validator.find('\n') != std::string::npos) {
      return true;
    }
    return static_cast<bool>(WriteWholeFile(
        Record, Base + "\n" + Start.Validator + "\n" + std::to_string(Start.Total) + "\n"));
  }
  void Discard() const {
    DeleteFile(Record);
    DeleteFile(Data);
  }
};

struct TFetcher::TBase {
  std::string URL;
  std::unique_ptr<TNetworkComponent> Client;
  bool Left = false;  // failed for this run
};

TFetcher::TFetcher(TRunServices& Run, const TRunTarget& Target, const TRemoteOptions& Remote,
                   const TChecksums& Checksums, const TLanguage& Language)
    : fRun(Run), fClientFolder(Target.ClientFolder), fChecksums(Checksums), fLanguage(Language) {
  for (std::string& url : BasesOf(Remote)) {
    auto base = std::make_unique<TBase>();
    base->URL = std::move(url);
    fBases.push_back(std::move(base));
  }
}

TFetcher::~TFetcher() = default;

void TFetcher::DiscardKeptParts(const std::string& ClientFolder) {
  const Result<std::vector<DirEntry>> entries = ListDirectory(ClientFolder);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    if (!entry.is_directory && TPart::Named(entry.name)) DeleteFile(ClientFolder + entry.name);
  }
}

size_t TFetcher::DiscardEmptyKeptParts(const std::string& ClientFolder) {
  const Result<std::vector<DirEntry>> entries = ListDirectory(ClientFolder);
  if (!entries) return 0;
  size_t removed = 0;
  for (const DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (entry.is_directory || !TPart::Named(name) || !name.ends_with(TPart::kDataSuffix)) continue;
    const std::string data = ClientFolder + name;
    bool empty = false;
    {
      auto file = FileStream::OpenRead(data);  // closed before it goes
      empty = file && (*file)->Size() == 0;
    }
    if (!empty) continue;
    const std::string record =
        data.substr(0, data.size() - (sizeof TPart::kDataSuffix - 1)) + TPart::kRecordSuffix;
    removed += static_cast<size_t>(DeleteFile(data)) + static_cast<size_t>(DeleteFile(record));
  }
  return removed;
}

std::vector<std::string> TFetcher::BasesOf(const TRemoteOptions& Remote) {
  std::vector<std::string> bases = {Remote.FileURl()};
  bases.insert(bases.end(), Remote.Mirrors().begin(), Remote.Mirrors().end());
  return bases;
}

bool TFetcher::Pause(unsigned Ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < until) {
    if (fRun.StopRequested()) return false;
    SleepMs(10);
  }
  return !fRun.StopRequested();
}

TFetcher::TAttempt TFetcher::Attempt(TBase& Base, const std::string& Name, const std::string& Path,
                                     const TCheck& Check) {
  if (!Base.Client) {
    Base.Client = fRun.CreateConnection(Base.URL);
    if (!Base.Client) return TAttempt::kLeaveBase;
    Base.Client->SetOnWorkBegin([this](TNetworkComponent& sender, int64_t total) {
      if (fOnWorkBegin) fOnWorkBegin(sender, total);
    });
    Base.Client->SetOnWork([this](TNetworkComponent& sender, int64_t count) {
      if (fOnWork) fOnWork(sender, count);
    });
  }
  TNetworkComponent& client = *Base.Client;
  // Without a hash nothing fetched could be checked, and the kept part's
  // name could not be made: a local fault, tried no further.
  Sha256 hash;
  if (hash.Fault()) return TAttempt::kGiveUp;
  const TPart part(fClientFolder, Name);
  TKeptPart kept = part.KeptFrom(Base.URL);
  std::string digest;
  {
    auto file = FileStream::Open(part.Data, FileAccess::kReadWrite, FileShare::kExclusive,
                                 FileCreate::kOpenAlways);
    if (!file) return TAttempt::kGiveUp;
    kept.Size = (*file)->Size();
    if (!kept.Resumable() || !HashKept(**file, kept.Size, hash)) {
      kept = {};
      hash.Reset();
      if (!Empty(**file)) return TAttempt::kGiveUp;
    }
    THashingWriter writer(**file, hash);
    // The bytes are emptied before a new version is recorded, so that the
    // record never vouches for bytes of another one.
    const TEventBodyStart begin = [&](const TBodyStart& start) {
      if (start.From == 0 && !writer.Restart()) return false;
      return part.Remember(Base.URL, start);
    };
    const std::string url = Base.URL + TNetworkComponent::URLEncode(Name);
    // What a caller checks itself it checks again after a restart: it need
    // not wait for the disk, which for many small files costs more than
    // fetching them.
    if (client.Get(url, writer, kept, begin) && (Check || (*file)->Flush())) {
      digest = writer.HexDigest();
    }
  }
  switch (client.LastEnd()) {
    case TTransferEnd::kComplete: break;
    case TTransferEnd::kTimedOut:
    case TTransferEnd::kBrokenOff: return TAttempt::kRetry;
    case TTransferEnd::kChanged: part.Discard(); return TAttempt::kRetry;
    case TTransferEnd::kNoConnection: return TAttempt::kLeaveBase;
    case TTransferEnd::kRefused: {
      // A server error or an FTP server too busy: the base is in trouble.
      // Anything else (not found, no access) is about this file alone.
      const int code = client.GetLastErrorCode();
      const bool ftp = Base.URL.rfind("ftp://", 0) == 0;
      const bool troubled = ftp ? code >= 400 && code < 500 : code >= 500;
      return troubled ? TAttempt::kLeaveBase : TAttempt::kNextBase;
    }
    case TTransferEnd::kStopped: return TAttempt::kGiveUp;  // kept for the next start
    case TTransferEnd::kLocal: part.Discard(); return TAttempt::kGiveUp;
  }
  const bool intact =
      !digest.empty() && (Check ? Check(part.Data, digest) : fChecksums.Admits(Name, digest));
  if (!intact) {
    part.Discard();
    // A file that could not be flushed is a local fault; a damaged one is
    // the base's.
    return digest.empty() ? TAttempt::kGiveUp : TAttempt::kLeaveBase;
  }
  DeleteFile(part.Record);
  return RenameFile(part.Data, Path) ? TAttempt::kDone : TAttempt::kGiveUp;
}

bool TFetcher::Fetch(const std::string& Name, const std::string& Path, const std::string& Shown) {
  return Fetch(Name, Path, Shown, nullptr);
}

bool TFetcher::Fetch(const std::string& Name, const std::string& Path, const std::string& Shown,
                     const TCheck& Check) {
  const TLanguage& language = fLanguage;
  // A file the signed release does not name would be refused on every base.
  if (!Check && fChecksums.EveryFileRequired() && !fChecksums.Find(Name)) {
    fRun.SetStatus(FormatLangTemplate(language.LangReleaseMismatch(), Shown));
    return false;
  }
  bool tried = false;
  for (const std::unique_ptr<TBase>& base : fBases) {
    if (base->Left) continue;
    if (tried) fRun.SetStatus(FormatLangTemplate(language.LangOtherServer(), Shown));
    tried = true;
    unsigned pause = kFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
      const TAttempt result = Attempt(*base, Name, Path, Check);
      if (result == TAttempt::kDone) return true;
      if (result == TAttempt::kGiveUp) return false;
      if (result == TAttempt::kRetry && attempt < kAttemptsPerBase) {
        fRun.SetStatus(FormatLangTemplate(language.LangRetrying(), Shown));
        if (!Pause(pause)) return false;
        pause *= 2;
        continue;
      }
      if (result != TAttempt::kNextBase) base->Left = true;
      break;
    }
    if (fRun.StopRequested()) return false;
  }
  return false;
}

}  // namespace vask
