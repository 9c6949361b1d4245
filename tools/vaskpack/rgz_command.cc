// vaskpack rgz: make RGZ patches from a folder and list their records.
//
// `rgz make OUT DIR` walks DIR in name order and writes a folder record for
// every folder, then a file record for every file, then the end record, as
// the game's own patches are laid out; names are relative to DIR with "\"
// between folders. Like those patches, OUT is a standard gzip file, which
// the patcher reads as well as its own frame.
//
// `rgz list FILE` prints one line per folder or file record in record
// order: the type letter, the name and the size, tab-separated (folders
// have size 0). Listing inflates the content into FILE + ".temp" beside the
// patch, as the patcher does, and removes it again.
#include "rgz_command.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/storage_rgz.h"

namespace vask::pack {

namespace {

constexpr const char* kMakeUsage = "rgz make OUT DIR";
constexpr const char* kListUsage = "rgz list FILE";
// A name and its terminating zero fit the record's length byte.
constexpr size_t kMaxNameLength = 254;
// Deeper than any client; stops a folder link that points at its own parent.
constexpr int kMaxDepth = 64;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;
constexpr size_t kBlock = 32768;

struct Tree {
  std::vector<std::string> folders;                        // record names
  std::vector<std::pair<std::string, std::string>> files;  // record name, path on disk
};

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

// Collects everything below `folder` in name order; `prefix` is the record
// name of the folder with a trailing "\" (empty at the top).
Status Collect(const std::string& folder, const std::string& prefix, int depth, Tree& tree) {
  if (depth > kMaxDepth) return Status::Error("folders nested too deeply at " + folder);
  auto entries = ListDirectory(folder);
  if (!entries) return entries.status();
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& entry : *entries) {
    const std::string path = Join(folder, entry.name);
    // In a patch "\" separates folders; a file name holding one would land
    // somewhere else.
    if (entry.name.find('\\') != std::string::npos) {
      return Status::Error(path + ": a name with a backslash cannot go into a patch");
    }
    const std::string name = prefix + entry.name;
    if (name.size() > kMaxNameLength) {
      return Status::Error(path + ": the name is longer than " + std::to_string(kMaxNameLength) +
                           " bytes");
    }
    if (entry.is_directory) {
      tree.folders.push_back(name);
      Status status = Collect(path, name + "\\", depth + 1, tree);
      if (!status) return status;
    } else {
      tree.files.emplace_back(name, path);
    }
  }
  return Status::Ok();
}

bool WriteByte(Stream& out, uint8_t byte) { return out.WriteAll(&byte, 1); }

bool WriteName(Stream& out, char type, const std::string& name) {
  return WriteByte(out, static_cast<uint8_t>(type)) &&
         WriteByte(out, static_cast<uint8_t>(name.size() + 1)) &&
         out.WriteAll(name.data(), name.size() + 1);  // with its terminating zero
}

// The records of `tree`, back to back.
Status WriteContent(const Tree& tree, Stream& content) {
  Status write_failed = Status::Error("cannot write the patch content");
  for (const std::string& folder : tree.folders) {
    if (!WriteName(content, 'd', folder)) return write_failed;
  }
  for (const auto& [name, path] : tree.files) {
    auto file = FileStream::OpenRead(path);
    if (!file) return file.status();
    const int64_t size = (*file)->Size();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
      return Status::Error(path + ": too large for a patch");
    }
    const auto size32 = static_cast<uint32_t>(size);
    const uint8_t size_bytes[4] = {static_cast<uint8_t>(size32), static_cast<uint8_t>(size32 >> 8),
                                   static_cast<uint8_t>(size32 >> 16),
                                   static_cast<uint8_t>(size32 >> 24)};
    if (!WriteName(content, 'f', name) || !content.WriteAll(size_bytes, 4)) return write_failed;
    if (!content.CopyFrom(**file, size)) return Status::Error("cannot copy " + path);
  }
  if (!WriteName(content, 'e', "end")) return write_failed;
  return Status::Ok();
}

struct DeflateGuard {
  z_stream* z;
  ~DeflateGuard() { deflateEnd(z); }
};

// `content` from its position to its end as one standard gzip member (raw
// deflate, time 0), the way the game's own patches are made.
Status WriteGzipMember(Stream& content, Stream& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Status::Error("out of memory");
  }
  DeflateGuard guard{&z};
  std::vector<uint8_t> input(kBlock);
  std::vector<uint8_t> output(kBlock);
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

// Removes a file this command made unless it is to stay.
class MadeFile {
 public:
  explicit MadeFile(std::string path) : path_(std::move(path)) {}
  ~MadeFile() {
    if (!keep_) DeleteFile(path_);
  }
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

int Make(const Args& args) {
  if (args.size() != 2) return UsageError(kMakeUsage);
  const std::string& out = args[0];
  const std::string& dir = args[1];
  if (!DirectoryExists(dir)) return Fail(dir + ": no such folder");
  if (DirectoryExists(out)) return Fail(out + ": is a folder");

  Tree tree;
  Status status = Collect(dir, "", 0, tree);
  if (!status) return Fail(status.message());

  // The content goes to a file first so that a large tree is never held in
  // memory; it is framed into OUT from there.
  const std::string content_path = out + ".content";
  auto content = FileStream::Create(content_path);
  if (!content) return Fail(content.message());
  MadeFile content_file(content_path);
  status = WriteContent(tree, **content);
  if (!status) return Fail(status.message());
  if (!(*content)->SetPosition(0)) return Fail("cannot read " + content_path);

  auto patch = FileStream::Create(out);
  if (!patch) return Fail(patch.message());
  MadeFile patch_file(out);
  status = WriteGzipMember(**content, **patch);
  if (!status) return Fail(status.message() + " " + out);
  if (!(*patch)->Flush()) return Fail("cannot write " + out);
  patch_file.Keep();
  return kExitOk;
}

int List(const Args& args) {
  if (args.size() != 1) return UsageError(kListUsage);
  const std::string& path = args[0];
  if (!FileExists(path)) return Fail(path + ": not found");
  auto file = FileStream::OpenRead(path);
  if (!file) return Fail(file.message());

  TStorageRGZ rgz;
  const int64_t size = (*file)->Size();
  if (!rgz.CheckHeader(**file, size)) return Fail(path + ": not an RGZ patch");
  rgz.OpenStream(std::move(file).value(), path);
  bool written = true;
  const bool walked = rgz.ExtractRecords(
      [&written](TRGZRecordType type, std::string_view name, uint32_t record_size, Stream&) {
        const std::string line = std::string(1, static_cast<char>(type)) + "\t" +
                                 std::string(name) + "\t" + std::to_string(record_size) + "\n";
        written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
        return written;
      });
  if (!walked) return Fail(rgz.ErrorText());
  if (!written || std::fflush(stdout) != 0) return Fail("cannot write the listing");
  return kExitOk;
}

}  // namespace

int RunRgz(const Args& args) {
  if (args.empty()) return UsageError(kRgzUsage);
  const std::string& verb = args[0];
  const Args rest(args.begin() + 1, args.end());
  try {
    if (verb == "make") return Make(rest);
    if (verb == "list") return List(rest);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  return UsageError(kRgzUsage);
}

}  // namespace vask::pack
