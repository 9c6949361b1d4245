#include "pipeline/modules.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/sha256.h"
#include "platform/stream.h"
#include "release/release_check.h"

namespace vask {

TRootFetch FetchFromRoot(TMainWorker& worker, const std::string& name, MemoryStream& buffer) {
  const std::string& root = worker.Context().Options.Main.RootURL();
  std::unique_ptr<TNetworkComponent> connection = worker.CreateConnection(root);
  if (!connection) {
    worker.SetStatus(UnsupportedAddressText(root));
    return TRootFetch::kNoClient;
  }
  return connection->Get(root + TNetworkComponent::URLEncode(name), buffer) ? TRootFetch::kOk
                                                                            : TRootFetch::kFailed;
}

namespace {

const std::string& RefusalText(const TLanguage& language, TReleaseFault fault) {
  switch (fault) {
    case TReleaseFault::kMalformedSignature:
    case TReleaseFault::kBadSignature: return language.LangReleaseBadSignature();
    case TReleaseFault::kUnknownKey: return language.LangReleaseUnknownKey();
    case TReleaseFault::kMalformedComment: return language.LangReleaseBadComment();
    case TReleaseFault::kRollback: return language.LangReleaseRollback();
    case TReleaseFault::kExpired:
    case TReleaseFault::kNone: break;
  }
  return language.LangReleaseExpired();
}

// The detail behind a refusal, for the operator; the player sees the text.
void LogRefusal(const std::string& why) {
  std::fprintf(stderr, "vaskpatcher: the release was refused: %s\n", why.c_str());
}

// With release keys, the checksum file is a signed release: it and its
// signature come from the server itself, and nothing else is fetched until
// both hold.
TModuleRunResult TakeSignedRelease(TWorkerContext& context, TMainWorker& worker,
                                   TNetworkComponent& connection,
                                   const std::vector<TMinisignKey>& keys) {
  const TLanguage& language = context.Language;
  const std::string& name = context.RemoteConfig->Checksums();
  if (name.empty()) {
    worker.SetStatus(language.LangReleaseNotNamed());
    LogRefusal("the remote configuration names no Checksums file");
    return mrrError;
  }
  const std::string& root = context.Options.Main.RootURL();
  MemoryStream release;
  if (!connection.Get(root + TNetworkComponent::URLEncode(name), release)) {
    worker.SetStatus(language.LangFailedToCommunicate());
    return mrrError;
  }
  MemoryStream signature;
  if (!connection.Get(root + TNetworkComponent::URLEncode(name + ".minisig"), signature)) {
    worker.SetStatus(language.LangReleaseUnsigned());
    LogRefusal(name + ".minisig could not be fetched");
    return mrrError;
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const TReleaseVerdict verdict =
      CheckRelease(release.data(), signature.data(), keys, now, context.Database.GetReleaseSeq());
  if (!verdict.ok()) {
    worker.SetStatus(RefusalText(language, verdict.Fault));
    LogRefusal(verdict.Reason);
    return mrrError;
  }
  context.Checksums = TChecksums::Parse(release.data());
  context.Checksums.RequireEveryFile();
  context.AcceptedRelease = verdict.Release.Seq;
  return mrrSuccess;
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
  if (context.RemoteConfig->ForceStart()) return mrrBreak;
  if (!context.RemoteConfig->Allow()) {
    fWorker.SetStatus(context.RemoteConfig->Policy_Msg());
    return mrrError;
  }
  const std::string& key_text = context.Options.Main.ReleaseKeys();
  const Result<std::vector<TMinisignKey>> keys = ParseReleaseKeys(key_text);
  if (!keys) {
    // Keys were meant to be there: a patcher that cannot read them checks
    // as one that has none would not.
    fWorker.SetStatus(context.Language.LangReleaseKeysInvalid());
    LogRefusal("ReleaseKeys: " + keys.message());
    return mrrError;
  }
  if (!keys->empty()) return TakeSignedRelease(context, fWorker, *connection, *keys);
  // The checksums come from the server itself, never from a mirror: a
  // mirror that could change them could change the files too.
  const std::string& checksums = context.RemoteConfig->Checksums();
  if (!checksums.empty()) {
    MemoryStream sums;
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
  switch (FetchFromRoot(fWorker, context.RemoteConfig->PatchList(), buffer)) {
    case TRootFetch::kNoClient: return mrrError;
    case TRootFetch::kFailed:
      fWorker.SetStatus(context.Language.LangFailedToCommunicate());
      return mrrError;
    case TRootFetch::kOk: break;
  }
  const std::string& list_name = context.RemoteConfig->PatchList();
  if (context.Checksums.EveryFileRequired() &&
      !context.Checksums.Admits(list_name, Sha256::HexOf(buffer.data()))) {
    fWorker.SetStatus(FormatLangTemplate(context.Language.LangReleaseMismatch(), list_name));
    return mrrError;
  }
  buffer.SetPosition(0);
  TMainWorker& worker = fWorker;
  fWorker.PatchList = std::make_unique<TPatchList>([&worker] { return worker.PatchID(); });
  fWorker.PatchList->Load(buffer);
  return mrrSuccess;
}

}  // namespace vask
