#include "pipeline/compact_module.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "storage/grf_repack.h"

namespace vask {
namespace {

// About this many counts go to the bar per repack, however many chunks and
// entries it copies.
constexpr uint64_t kProgressSteps = 200;

}  // namespace

std::string RepackFailedText(const std::string& Name) {
  return Name + " could not be repacked and is left as it was";
}

TModuleRunResult TModuleCompact::Run() {
  const std::vector<std::string> archives = fWorker.ChangedArchives();
  const std::string& client = fWorker.Context().ClientFolder;
  // A repack killed with the program leaves its new file beside the
  // archive, as large as the archive; patches go into the client folder's
  // archives, which is where it is found.
  std::set<std::string> folders = {client};
  for (const std::string& path : archives) folders.insert(ExtractFilePath(path));
  for (const std::string& folder : folders) DiscardRepackLeftovers(folder);
  if (archives.empty()) return mrrSuccess;

  const std::unique_ptr<TRemoteOptions>& remote = fWorker.Context().RemoteConfig;
  if (!remote) throw std::logic_error("repacking needs the remote configuration");
  const unsigned limit = remote->FragmentLimit();
  for (const std::string& path : archives) {
    if (fWorker.StopRequested()) break;
    Compact(path, limit);
  }
  return mrrSuccess;
}

void TModuleCompact::Compact(const std::string& Path, unsigned Limit) {
  const Result<TArchiveRoom> room = MeasureArchiveRoom(Path);
  if (!room) {
    // Another program may have it, or a later patch removed it: nothing to
    // do here that the next run could not do better.
    std::fprintf(stderr, "vaskpatcher: not repacked: %s\n", room.message().c_str());
    return;
  }
  if (!room->Exceeds(Limit)) return;

  const std::string& client = fWorker.Context().ClientFolder;
  // As the player knows it: the name in the client folder.
  const std::string name =
      !client.empty() && Path.starts_with(client) ? Path.substr(client.size()) : Path;
  const TLanguage& language = fWorker.Context().Language;
  fWorker.SetStatus(FormatLangTemplate(language.LangNeedDefrag(), name));
  fWorker.SignalUI("LockUI", ueNone);
  fWorker.SetStatus(FormatLangTemplate(language.LangDefraging(), name));
  fTotal = 0;
  const TRepackResult repacked = RepackArchive(
      Path, 0, [this](uint64_t written, uint64_t total) { Progress(written, total); },
      [this] { return fWorker.StopRequested(); });
  fWorker.SignalUI("UnlockUI", ueNone);
  if (repacked.Ok) return;
  std::fprintf(stderr, "vaskpatcher: not repacked, left as it was: %s\n", repacked.Error.c_str());
  // After a stop the run ends without a word.
  if (!repacked.Stopped) fWorker.SetStatus(RepackFailedText(name));
}

void TModuleCompact::Progress(uint64_t Written, uint64_t Total) {
  if (Total != fTotal) {
    fTotal = Total;
    fShown = 0;
    fShift = 0;
    while ((Total >> fShift) > uint64_t{std::numeric_limits<int32_t>::max()}) ++fShift;
    fWorker.SignalUI("progress", uePart, IntegerPayload(0));
    fWorker.SignalUI("progress", ueMax, CountPayload(static_cast<int64_t>(Total >> fShift)));
  }
  if (Written < Total && Written - fShown < Total / kProgressSteps) return;
  fShown = Written;
  fWorker.SignalUI("progress", uePart, CountPayload(static_cast<int64_t>(Written >> fShift)));
}

}  // namespace vask
