/*
 * Fetches the server's remote configuration and, in a later module, the patch list that
 * configuration names. Both names are resolved against the root address from the embedded options.
 * The results go into the shared context and the worker, where later steps find them. A failed
 * fetch sets its status text before mrrError is returned, since the worker adds none for that
 * result.
 */
#include "pipeline/modules.h"

#include <stdexcept>

#include "platform/stream.h"

namespace vask {
namespace {

// Fetches RootURL + the encoded name; a missing client is reported to the
// player and counts as a failed run.
enum class Fetch { kOk, kFailed, kNoClient };

Fetch FetchFromRoot(TMainWorker& worker, const std::string& name, MemoryStream& buffer) {
  const std::string& root = worker.Context().Options.Main.RootURL();
  std::unique_ptr<TNetworkComponent> connection = worker.CreateConnection(root);
  if (!connection) {
    worker.SetStatus(UnsupportedAddressText(root));
    return Fetch::kNoClient;
  }
  // Only the name is encoded: URLEncode would turn the colon of the root's "://" into %3A. It
  // keeps slashes, so "a b/c" becomes "a%20b/c".
  return connection->Get(root + TNetworkComponent::URLEncode(name), buffer) ? Fetch::kOk
                                                                            : Fetch::kFailed;
}

}  // namespace

TModuleRunResult TModuleRemoteConfig::Run() {
  TWorkerContext& context = fWorker.Context();
  const std::string& root = context.Options.Main.RootURL();
  std::unique_ptr<TNetworkComponent> connection = fWorker.CreateConnection(root);
  if (!connection) {
    fWorker.SetStatus(UnsupportedAddressText(root));
    return mrrError;
  }
  MemoryStream buffer;
  fWorker.SetStatus(context.Language.LangGettingInfo());
  const std::string url =
      root + TNetworkComponent::URLEncode(context.Options.Main.RemoteConfigFile());
  if (!connection->Get(url, buffer)) {
    fWorker.SetStatus(context.Language.LangFailedToCommunicate());
    return mrrError;
  }
  buffer.SetPosition(0);
  context.RemoteConfig = std::make_unique<TRemoteOptions>(buffer);
  context.RemoteConfig->Load();
  // Tested before Allow, so a forced start completes the run even when the configuration also
  // disallows the update.
  if (context.RemoteConfig->ForceStart()) return mrrBreak;
  if (!context.RemoteConfig->Allow()) {
    fWorker.SetStatus(context.RemoteConfig->Policy_Msg());
    return mrrError;
  }
  // The checksums come from the server itself, never from a mirror: a
  // mirror that could change them could change the files too.
  const std::string& checksums = context.RemoteConfig->Checksums();
  if (!checksums.empty()) {
    MemoryStream sums;
    // Once a checksum list is named, failing to fetch it stops the update instead of going on
    // without checksums.
    if (!connection->Get(root + TNetworkComponent::URLEncode(checksums), sums)) {
      fWorker.SetStatus(context.Language.LangFailedToCommunicate());
      return mrrError;
    }
    context.Checksums = TChecksums::Parse(sums.data());
  }
  return mrrSuccess;
}

TModuleRunResult TModulePatchList::Run() {
  TWorkerContext& context = fWorker.Context();
  if (!context.RemoteConfig)
    throw std::logic_error("the patch list needs the remote configuration");
  MemoryStream buffer;
  // kNoClient sets no text here because FetchFromRoot has already set one, which a second would
  // replace.
  switch (FetchFromRoot(fWorker, context.RemoteConfig->PatchList(), buffer)) {
    case Fetch::kNoClient: return mrrError;
    case Fetch::kFailed:
      fWorker.SetStatus(context.Language.LangFailedToCommunicate());
      return mrrError;
    case Fetch::kOk: break;
  }
  buffer.SetPosition(0);
  TMainWorker& worker = fWorker;
  // The callback lets the list ask for the current patch number, which SetPatchID can change
  // later. It captures the worker and not this module, which is freed after Run while the list
  // lives on.
  fWorker.PatchList = std::make_unique<TPatchList>([&worker] { return worker.PatchID(); });
  fWorker.PatchList->Load(buffer);
  return mrrSuccess;
}

}  // namespace vask
