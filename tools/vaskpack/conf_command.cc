// vaskpack conf: build, list and read configuration archives.
#include "conf_command.h"

#include <cstdio>
#include <string>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "folder_walk.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace vask::pack {

namespace {

constexpr const char* kBuildUsage = "conf build DIR OUT";
constexpr const char* kListUsage = "conf list ARCHIVE";
constexpr const char* kGetUsage = "conf get ARCHIVE NAME";
// Adds every file below `folder`, in name order, under its name relative to
// `folder` (the writer stores "/" between folders).
Status AddTree(ConfArchiveWriter& writer, const std::string& folder) {
  return WalkFolder(folder, [&writer](const WalkedEntry& entry) {
    if (entry.is_directory) return Status::Ok();
    auto bytes = ReadWholeFile(entry.path);
    if (!bytes) return bytes.status();
    writer.Add(entry.name, std::move(bytes).value());
    return Status::Ok();
  });
}

int Build(const Args& args) {
  if (args.size() != 2) return UsageError(kBuildUsage);
  const std::string& folder = args[0];
  const std::string& out = args[1];
  if (!DirectoryExists(folder)) return Fail(folder + ": no such folder");
  ConfArchiveWriter writer;
  Status status = AddTree(writer, folder);
  if (!status) return Fail(status.message());
  MemoryStream archive;
  status = writer.WriteTo(archive);
  if (!status) return Fail(out + ": " + status.message());
  status = WriteWholeFile(out, archive.data());
  if (!status) return Fail(status.message());
  return kExitOk;
}

// Opens an archive for reading only: listing or reading must not turn an
// empty file into an archive, nor lock others out for writing.
bool OpenArchive(const std::string& path, std::unique_ptr<FileStream>& file, TConfStream& archive,
                 std::string& error) {
  auto opened = FileStream::OpenRead(path);
  if (!opened) {
    error = opened.message();
    return false;
  }
  file = std::move(opened).value();
  if (!archive.Load(*file)) {
    error = path + ": " + archive.LastError();
    return false;
  }
  return true;
}

int List(const Args& args) {
  if (args.size() != 1) return UsageError(kListUsage);
  std::unique_ptr<FileStream> file;
  TConfStream archive;
  std::string error;
  if (!OpenArchive(args[0], file, archive, error)) return Fail(error);
  for (const TConfFile& member : archive.Files()) {
    std::printf("%s\t%u\t%u\n", member.Name.c_str(), static_cast<unsigned>(member.Compressed_Len),
                static_cast<unsigned>(member.RealLen));
  }
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return kExitOk;
}

int Get(const Args& args) {
  if (args.size() != 2) return UsageError(kGetUsage);
  const std::string& name = args[1];
  std::unique_ptr<FileStream> file;
  TConfStream archive;
  std::string error;
  if (!OpenArchive(args[0], file, archive, error)) return Fail(error);
  // Only members: the patcher's fall-back to loose files has no place here.
  if (!archive.Contains(name)) return Fail(args[0] + ": no member \"" + name + "\"");
  MemoryStream member;
  if (!archive.Get(name, member)) return Fail(args[0] + ": " + archive.LastError());
  const std::string& bytes = member.data();
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return Fail("cannot write to standard output");
  }
  return kExitOk;
}

}  // namespace

int RunConf(const Args& args) {
  if (args.empty()) return UsageError(kConfUsage);
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "build") return Build(rest);
  if (args[0] == "list") return List(rest);
  if (args[0] == "get") return Get(rest);
  return UsageError(kConfUsage);
}

}  // namespace vask::pack
