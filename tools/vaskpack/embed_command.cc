// vaskpack embed: copies EXE to OUT with ARCHIVE appended, replacing an
// archive EXE already carries.
#include "embed_command.h"

#include "config/conf_stream.h"
#include "platform/embedded_archive.h"
#include "platform/file.h"
#include "platform/stream.h"

namespace vask::pack {

int RunEmbed(const Args& args) {
  if (args.size() != 3) return UsageError(kEmbedUsage);
  const std::string& exe = args[0];
  const std::string& archive_path = args[1];
  const std::string& out = args[2];

  auto archive = ReadWholeFile(archive_path);
  if (!archive) return Fail(archive.message());
  // The patcher would not see a broken archive at all; refuse it here. An
  // empty file would pass the check as a fresh archive, so it is caught
  // first.
  if (archive->empty()) return Fail(archive_path + ": not an ELY archive (the file is empty)");
  MemoryStream bytes(*archive);
  TConfStream check;
  if (!check.Load(bytes)) return Fail(archive_path + ": " + check.LastError());

  const Status status = WriteEmbeddedArchive(exe, *archive, out);
  if (!status) return Fail(status.message());
  return kExitOk;
}

}  // namespace vask::pack
