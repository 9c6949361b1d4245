#include "storage/storage_rgz.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/inflate.h"
#include "storage/frame.h"

namespace vask {

namespace {

constexpr size_t kHeaderCheckSize = 10;
constexpr uint8_t kGzipId1 = 0x1F;
constexpr uint8_t kGzipId2 = 0x8B;
constexpr uint8_t kDeflate = 8;
constexpr uint8_t kFirstReservedFlag = 32;
constexpr size_t kReadBlock = 32768;
constexpr const char* kTemporarySuffix = ".temp";
// The writer's records wait in "patch" + this suffix.
constexpr const char* kContentSuffix = ".content";
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

// The destination of the content a frame inflates to: refuses to grow
// beyond a cap, so a small patch cannot fill the disk.
class CappedStream final : public Stream {
 public:
  CappedStream(Stream& base, uint64_t cap) : base_(base), cap_(cap) {}

  size_t Read(void* buffer, size_t count) override { return base_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override {
    if (count > cap_ - written_) {
      over_cap_ = true;
      return 0;
    }
    const size_t done = base_.Write(buffer, count);
    written_ += done;
    return done;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return base_.Seek(offset, origin); }
  int64_t Size() override { return base_.Size(); }
  bool SetSize(int64_t size) override { return base_.SetSize(size); }

  bool over_cap() const { return over_cap_; }

 private:
  Stream& base_;
  uint64_t cap_;
  uint64_t written_ = 0;
  bool over_cap_ = false;
};

// Reads the inflated content through a block buffer at positions of its own,
// so that callbacks reading file data through the same stream do not
// disturb the walk, and runs of stray bytes cost no call each. The block is
// not zeroed: only what was read into it is used.
class ContentReader {
 public:
  ContentReader(Stream& content, uint64_t size)
      : content_(content),
        size_(size),
        block_(std::make_unique_for_overwrite<uint8_t[]>(kReadBlock)) {}

  uint64_t position() const { return position_; }
  uint64_t left() const { return size_ - position_; }
  void Rewind() { position_ = 0; }

  bool Read(void* out, size_t count) {
    if (count > left()) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
      if (!Fill()) return false;
      const size_t offset = static_cast<size_t>(position_ - block_start_);
      const size_t n = std::min(count, block_length_ - offset);
      std::memcpy(bytes, block_.get() + offset, n);
      bytes += n;
      count -= n;
      position_ += n;
    }
    return true;
  }

  bool Skip(uint64_t count) {
    if (count > left()) return false;
    position_ += count;
    return true;
  }

 private:
  // Makes the byte at position_ available in the block.
  bool Fill() {
    if (position_ >= block_start_ && position_ < block_start_ + block_length_) return true;
    if (!content_.SetPosition(static_cast<int64_t>(position_))) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, left()));
    block_start_ = position_;
    block_length_ = content_.Read(block_.get(), want);
    return block_length_ > 0;
  }

  Stream& content_;
  uint64_t size_;
  uint64_t position_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  uint64_t block_start_ = 0;
  size_t block_length_ = 0;
};

struct Record {
  TRGZRecordType type = TRGZRecordType::kEnd;
  uint64_t offset = 0;  // of the type byte
  std::array<char, 256> name{};
  size_t name_length = 0;  // without the terminating zero
  uint32_t size = 0;
  uint64_t data_offset = 0;
};

enum class Step { kRecord, kEnd, kDamaged };

std::string At(uint64_t offset) { return "record at content offset " + std::to_string(offset); }

// The next folder or file record, skipping stray bytes. kEnd at the end
// record or at the end of the content.
Step NextRecord(ContentReader& in, Record& record, std::string& problem) {
  for (;;) {
    record.offset = in.position();
    uint8_t type = 0;
    if (!in.Read(&type, 1)) return Step::kEnd;
    if (type == static_cast<uint8_t>(TRGZRecordType::kEnd)) return Step::kEnd;
    if (type == static_cast<uint8_t>(TRGZRecordType::kFolder) ||
        type == static_cast<uint8_t>(TRGZRecordType::kFile)) {
      record.type = static_cast<TRGZRecordType>(type);
      break;
    }
  }
  const bool file = record.type == TRGZRecordType::kFile;
  uint8_t length = 0;
  if (!in.Read(&length, 1) || !in.Read(record.name.data(), length)) {
    problem = At(record.offset) + ": the name runs past the end of the content";
    return Step::kDamaged;
  }
  // The length counts the terminating zero, but a name may also fill all N
  // bytes without one; the zero after it is ours, for callers that want a
  // terminated name.
  const std::string_view field(record.name.data(), length);
  record.name_length = std::min<size_t>(field.find('\0'), length);
  record.name[record.name_length] = '\0';
  // A folder record is only skipped: its name is whatever comes before its
  // first zero. A file's name becomes a path, so a zero inside it, where
  // the name would silently end, is refused.
  if (file && record.name_length + 1 < length) {
    problem = At(record.offset) + ": the name has a zero byte inside";
    return Step::kDamaged;
  }
  record.size = 0;
  record.data_offset = in.position();
  if (!file) return Step::kRecord;
  if (record.name_length == 0) {
    problem = At(record.offset) + ": a file without a name";
    return Step::kDamaged;
  }
  uint8_t size[4];
  if (!in.Read(size, 4)) {
    problem = At(record.offset) + ": the size runs past the end of the content";
    return Step::kDamaged;
  }
  record.size = LoadLE32(size);
  record.data_offset = in.position();
  if (!in.Skip(record.size)) {
    problem = At(record.offset) + ": " + std::to_string(record.size) +
              " bytes of data run past the end of the content";
    return Step::kDamaged;
  }
  return Step::kRecord;
}

// The content file the walk reads from, opened for reading and writing and
// deleted when the walk is over, however it ends.
class ScratchFile {
 public:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool Create() {
    auto created = FileStream::Create(path_);
    if (!created) return false;  // not ours: nothing to delete
    file_.emplace(path_);
    stream_ = std::move(created).value();
    return true;
  }
  FileStream& stream() { return *stream_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<TemporaryFile> file_;   // deletes it...
  std::unique_ptr<FileStream> stream_;  // ...once this has closed it
};

}  // namespace

TStorageRGZ::TStorageRGZ(TMemoryManager* AMemory) : TStorage(AMemory) { InitStorage(); }

TStorageRGZ::~TStorageRGZ() { DoneStorage(); }

void TStorageRGZ::InitStorage() { fTargetType = dtFile; }

void TStorageRGZ::DoneStorage() { Close(); }

void TStorageRGZ::SetMaxContentSize(uint64_t Bytes) {
  fMaxContentSize = std::min(Bytes, kMaxContentSize);
}

bool TStorageRGZ::Failure(TStorageError Error, std::string Text) {
  return Fail(Error, std::move(Text));
}

bool TStorageRGZ::Open(const std::string& FileName) {
  Close();
  if (!FileExists(FileName)) return Failure(seFileNotFound, FileName + ": not found");
  if (IsFileInUse(FileName)) return Failure(seFileInUse, FileName + ": in use");
  auto file = TStorageFileStream::Open(FileName, FileAccess::kReadWrite, FileShare::kRead,
                                       FileCreate::kOpenExisting);
  if (!file) return Failure(seFileInUse, file.message());
  FileData = std::move(file).value();
  fFileName = FileName;
  return true;
}

bool TStorageRGZ::OpenStream(std::unique_ptr<Stream> Data, const std::string& FileName) {
  Close();
  if (Data == nullptr) return Failure(seInternalError, "no stream");
  FileData = std::make_unique<TStorageFileStream>(std::move(Data));
  fFileName = FileName;
  return true;
}

void TStorageRGZ::Close() { FileData.reset(); }

bool TStorageRGZ::CheckHeader(Stream& Data, int64_t Size) {
  if (Size <= static_cast<int64_t>(kHeaderCheckSize) || !Data.SetPosition(0)) return false;
  uint8_t header[kHeaderCheckSize];
  if (!Data.ReadExact(header, kHeaderCheckSize)) return false;
  return header[0] == kGzipId1 && header[1] == kGzipId2 && header[2] == kDeflate &&
         header[3] < kFirstReservedFlag;
}

bool TStorageRGZ::Inflate(Stream& Content, const std::string& ContentName) {
  const std::string too_large =
      fFileName + ": inflates to more than " + std::to_string(fMaxContentSize) + " bytes";
  FrameStatus frame;
  {
    CappedStream capped(Content, fMaxContentSize);
    frame = ReadFramedStream(*FileData, capped);
    if (capped.over_cap()) return Failure(seDataCorrupt, too_large);
  }
  if (frame.fault == FrameFault::kWriteFailed) {
    return Failure(seOpenFailed, "cannot write " + ContentName);
  }
  if (frame.ok()) return true;
  if (frame.fault != FrameFault::kBody) {
    return Failure(seDataCorrupt, fFileName + ": damaged compressed frame (" + frame.message +
                                      ", " + FrameFaultName(frame.fault) + ")");
  }

  // The body is not a zlib stream: the game's own patches are standard gzip
  // members, with raw deflate there. Start again and read it as one.
  if (!FileData->SetPosition(0) || !Content.SetSize(0) || !Content.SetPosition(0)) {
    return Failure(seOpenFailed, "cannot write " + ContentName);
  }
  // zlib reads the member's header (refusing reserved flags) and checks the
  // CRC-32 and length of its trailer; whatever follows the member is ignored.
  const InflateResult gzip =
      vask::Inflate(*FileData, -1, InflateFormat::kGzip, fMaxContentSize,
                    [&Content](const char* bytes, size_t n) { return Content.WriteAll(bytes, n); });
  switch (gzip.status) {
    case InflateStatus::kOk: return true;
    case InflateStatus::kTooLarge: return Failure(seDataCorrupt, too_large);
    case InflateStatus::kSinkFailed: return Failure(seOpenFailed, "cannot write " + ContentName);
    case InflateStatus::kNoMemory: throw std::bad_alloc();
    case InflateStatus::kTruncated:
    case InflateStatus::kCorrupt:
    case InflateStatus::kReadFailed: break;
  }
  const std::string gzip_message =
      gzip.status == InflateStatus::kCorrupt ? gzip.detail : "unexpected end of file";
  // Either reading may be the one that applies; both are told.
  return Failure(seDataCorrupt, fFileName + ": damaged compressed data (as a zlib body: " +
                                    frame.message + "; as a gzip member: " + gzip_message + ")");
}

bool TStorageRGZ::ExtractRecords(const TRGZRecordCallBack& CallBack) {
  if (FileData == nullptr) return Failure(seInvalidOperation, "no patch is open");
  if (!FileData->SetPosition(0)) return Failure(seDataCorrupt, fFileName + ": cannot be read");

  ScratchFile temporary(fFileName + kTemporarySuffix);
  if (!temporary.Create()) {
    return Failure(seOpenFailed, "cannot create " + temporary.path());
  }
  FileStream& content = temporary.stream();
  if (!Inflate(content, temporary.path())) return false;
  const int64_t content_size = content.Size();
  if (content_size < 0) return Failure(seOpenFailed, "cannot read " + temporary.path());

  // First every record is checked, so that a damaged patch hands nothing
  // over; then the records are walked again and handed over.
  ContentReader in(content, static_cast<uint64_t>(content_size));
  Record record;
  std::string problem;
  uint32_t files = 0;
  for (;;) {
    const Step step = NextRecord(in, record, problem);
    if (step == Step::kDamaged) return Failure(seDataCorrupt, fFileName + ": " + problem);
    if (step == Step::kEnd) break;
    if (record.type == TRGZRecordType::kFile) ++files;
  }
  fFileCount = files;

  in.Rewind();
  while (NextRecord(in, record, problem) == Step::kRecord) {
    SubStream data(content, static_cast<int64_t>(record.data_offset), record.size);
    const std::string_view name(record.name.data(), record.name_length);
    if (!CallBack(record.type, name, record.size, data)) break;
  }
  return true;
}

void TStorageRGZ::ExtractAll(const TExtractCallBack& CallBack) {
  ExtractRecords(
      [&CallBack](TRGZRecordType Type, std::string_view Name, uint32_t Size, Stream& Data) {
        if (Type != TRGZRecordType::kFile) return true;
        return CallBack(Name, Size, ftAdd, false, Data);
      });
}

// --- writing --------------------------------------------------------------

namespace {

bool WriteByte(Stream& out, uint8_t byte) { return out.WriteAll(&byte, 1); }

bool WriteName(Stream& out, TRGZRecordType type, std::string_view name) {
  return WriteByte(out, static_cast<uint8_t>(type)) &&
         WriteByte(out, static_cast<uint8_t>(name.size() + 1)) &&
         out.WriteAll(name.data(), name.size()) && WriteByte(out, 0);
}

struct DeflateGuard {
  z_stream* z;
  ~DeflateGuard() { deflateEnd(z); }
};

// `content` from its position to its end as one standard gzip member.
Status WriteGzipMember(Stream& content, Stream& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Status::Error("out of memory");
  }
  DeflateGuard guard{&z};
  std::vector<uint8_t> input(kReadBlock);
  std::vector<uint8_t> output(kReadBlock);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t got = content.Read(input.data(), input.size());
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) return Status::Error("cannot compress");
      const size_t produced = output.size() - z.avail_out;
      if (!out.WriteAll(output.data(), produced)) return Status::Error("cannot write");
    } while (z.avail_out == 0);
  }
  return Status::Ok();
}

}  // namespace

TRGZWriter::TRGZWriter(Key, std::string Path, std::unique_ptr<Stream> Content)
    : fPath(std::move(Path)), fContent(std::move(Content)) {}

TRGZWriter::~TRGZWriter() {
  if (fContent == nullptr) return;  // finished: already gone
  fContent.reset();
  DeleteFile(fPath + kContentSuffix);
}

Result<std::unique_ptr<TRGZWriter>> TRGZWriter::Create(const std::string& Path) {
  auto content = FileStream::Create(Path + kContentSuffix);
  if (!content) return content.status();
  return std::make_unique<TRGZWriter>(Key(), Path, std::move(content).value());
}

Status TRGZWriter::CheckName(std::string_view Name, bool File) const {
  if (fFinished) return Status::Error(fPath + ": already finished");
  if (File && Name.empty()) return Status::Error(fPath + ": a file record needs a name");
  if (Name.size() > kMaxNameLength) {
    return Status::Error(fPath + ": \"" + std::string(Name) + "\" is longer than " +
                         std::to_string(kMaxNameLength) + " bytes");
  }
  if (Name.find('\0') != std::string_view::npos) {
    return Status::Error(fPath + ": a name with a zero byte cannot go into a patch");
  }
  return Status::Ok();
}

Status TRGZWriter::AddFolder(std::string_view Name) {
  if (Status checked = CheckName(Name, false); !checked) return checked;
  if (!WriteName(*fContent, TRGZRecordType::kFolder, Name)) {
    return Status::Error("cannot write the patch content");
  }
  return Status::Ok();
}

Status TRGZWriter::AddFile(std::string_view Name, Stream& Data, const std::string& Label) {
  if (Status checked = CheckName(Name, true); !checked) return checked;
  const int64_t size = Data.Size();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
    return Status::Error(Label + ": too large for a patch");
  }
  uint8_t size_bytes[4];
  StoreLE32(size_bytes, static_cast<uint32_t>(size));
  if (!WriteName(*fContent, TRGZRecordType::kFile, Name) || !fContent->WriteAll(size_bytes, 4)) {
    return Status::Error("cannot write the patch content");
  }
  if (!Data.SetPosition(0) || !fContent->CopyFrom(Data, size)) {
    return Status::Error("cannot copy " + Label);
  }
  return Status::Ok();
}

Status TRGZWriter::AddFile(std::string_view Name, Stream& Data) {
  return AddFile(Name, Data, fPath + ": \"" + std::string(Name) + "\"");
}

Status TRGZWriter::AddFile(std::string_view Name, const std::string& Location) {
  auto file = FileStream::OpenRead(Location);
  if (!file) return file.status();
  return AddFile(Name, **file, Location);
}

Status TRGZWriter::Finish() {
  if (fFinished) return Status::Error(fPath + ": already finished");
  if (!WriteName(*fContent, TRGZRecordType::kEnd, "end")) {
    return Status::Error("cannot write the patch content");
  }
  if (!fContent->SetPosition(0)) return Status::Error("cannot read " + fPath + kContentSuffix);
  auto patch = FileStream::Create(fPath);
  if (!patch) return patch.status();
  // Removes a patch that was not written through.
  struct Made {
    const std::string& path;
    bool keep = false;
    ~Made() {
      if (!keep) DeleteFile(path);
    }
  } made{fPath};
  const Status written = WriteGzipMember(*fContent, **patch);
  if (!written) return Status::Error(written.message() + " " + fPath);
  if (!(*patch)->Flush()) return Status::Error("cannot write " + fPath);
  made.keep = true;
  fFinished = true;
  fContent.reset();
  DeleteFile(fPath + kContentSuffix);
  return Status::Ok();
}

}  // namespace vask
