// The status texts of the update pipeline, in the player's language.
//
// LanguageMap.ini maps "lid" + a Windows language identifier to a language
// file; the chosen file is layered over Languages\Default.ini, key by key.
// Texts no file provides stay empty. TLanguage reads the archive only while
// it is constructed and keeps no reference to it; it owns the parsed map.
// The texts never change after construction, so they may be read from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/conf_stream.h"
#include "config/modular_engine.h"

namespace vask {

class TLanguage {
 public:
  // `lang_id` is the user's language (start-up passes UserDefaultLangID()).
  TLanguage(TConfStream& archive, uint16_t lang_id);
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  const std::string& LangGettingInfo() const { return fLangGettingInfo; }
  const std::string& LangClientLocked() const { return fLangClientLocked; }
  const std::string& LangUpdatingPatcher() const { return fLangUpdatingPatcher; }
  const std::string& LangUpdatingClient() const { return fLangUpdatingClient; }
  const std::string& LangSavingRes() const { return fLangSavingRes; }
  // Templates, "%s" the archive's name in the client folder: an archive
  // the run changed has more room nothing refers to than the server allows,
  // and is being written again without it. English unless a skin says
  // otherwise.
  const std::string& LangDefraging() const { return fLangDefraging; }
  const std::string& LangConfirmation() const { return fLangConfirmation; }
  const std::string& LangNeedDefrag() const { return fLangNeedDefrag; }
  // Template: "%s" is the patch file name (FormatLangTemplate).
  const std::string& LangGettingFile() const { return fLangGettingFile; }
  const std::string& LangRepacking() const { return fLangRepacking; }
  const std::string& LangFailedToCommunicate() const { return fLangFailedToCommunicate; }
  // Template: "%s" is the patch file name (FormatLangTemplate).
  const std::string& LangFailedToGet() const { return fLangFailedToGet; }
  const std::string& LangUpdateFailed() const { return fLangUpdateFailed; }
  const std::string& LangConnecting() const { return fLangConnecting; }
  const std::string& LangPatchingComplete() const { return fLangPatchingComplete; }
  // Templates for a download that goes on after a failure, "%s" the file
  // name: tried again on the same server, or on the next one the server
  // names. A skin without them gets English texts.
  const std::string& LangRetrying() const { return fLangRetrying; }
  const std::string& LangOtherServer() const { return fLangOtherServer; }
  // Why a patcher with release keys refuses the server's release; nothing
  // is fetched from the download servers after one of these. English
  // unless a skin says otherwise.
  const std::string& LangReleaseKeysInvalid() const { return fLangReleaseKeysInvalid; }
  const std::string& LangReleaseNotNamed() const { return fLangReleaseNotNamed; }
  const std::string& LangReleaseUnsigned() const { return fLangReleaseUnsigned; }
  const std::string& LangReleaseBadSignature() const { return fLangReleaseBadSignature; }
  const std::string& LangReleaseUnknownKey() const { return fLangReleaseUnknownKey; }
  const std::string& LangReleaseBadComment() const { return fLangReleaseBadComment; }
  const std::string& LangReleaseRollback() const { return fLangReleaseRollback; }
  const std::string& LangReleaseExpired() const { return fLangReleaseExpired; }
  // Template, "%s" the file name: a file the signed release does not name,
  // or names with other contents; it is neither applied nor run.
  const std::string& LangReleaseMismatch() const { return fLangReleaseMismatch; }
  // A repair's steps. Templates, "%s": how far it is ("1.2 GiB of 4.0
  // GiB"), for the check and the fetch; the file or archive written; what
  // was mended ("3 files, 12 archive entries"); why it failed. English
  // unless a skin says otherwise.
  const std::string& LangRepairChecking() const { return fLangRepairChecking; }
  const std::string& LangRepairFetching() const { return fLangRepairFetching; }
  const std::string& LangRepairApplying() const { return fLangRepairApplying; }
  const std::string& LangRepairDone() const { return fLangRepairDone; }
  const std::string& LangRepairFailed() const { return fLangRepairFailed; }
  // The client already matches: nothing was fetched.
  const std::string& LangRepairIntact() const { return fLangRepairIntact; }
  // The server publishes no manifest to repair from.
  const std::string& LangRepairUnavailable() const { return fLangRepairUnavailable; }
  // Added to the failure of a patch whose archive no longer opens, when
  // the server publishes a manifest.
  const std::string& LangRepairOffer() const { return fLangRepairOffer; }

 private:
  bool LoadLanguageMap(TConfStream& archive);
  void SelectLanguage(TConfStream& archive, uint16_t lang_id);
  void LoadLanguageFile(TConfStream& archive, const std::string& name);

  TModularEngine fLangMap;
  std::string fLangGettingInfo;
  std::string fLangClientLocked;
  std::string fLangUpdatingPatcher;
  std::string fLangUpdatingClient;
  std::string fLangSavingRes;
  std::string fLangDefraging = "Repacking %s...";
  std::string fLangConfirmation;
  std::string fLangNeedDefrag = "%s needs repacking";
  std::string fLangGettingFile;
  std::string fLangRepacking;
  std::string fLangFailedToCommunicate;
  std::string fLangFailedToGet;
  std::string fLangUpdateFailed;
  std::string fLangConnecting;
  std::string fLangPatchingComplete;
  std::string fLangRetrying = "Retrying %s";
  std::string fLangOtherServer = "Trying another server for %s";
  std::string fLangReleaseKeysInvalid =
      "This patcher's release keys cannot be read; nothing was updated";
  std::string fLangReleaseNotNamed = "The server publishes no signed release; nothing was updated";
  std::string fLangReleaseUnsigned = "The server's release is not signed; nothing was updated";
  std::string fLangReleaseBadSignature =
      "The server's release does not carry a valid signature; nothing was updated";
  std::string fLangReleaseUnknownKey =
      "The server's release is signed by a key this patcher does not trust; nothing was updated";
  std::string fLangReleaseBadComment =
      "The server's release does not state its number and expiry; nothing was updated";
  std::string fLangReleaseRollback =
      "The server offers an older release than one already installed; nothing was updated";
  std::string fLangReleaseExpired = "The server's release has expired; nothing was updated";
  std::string fLangReleaseMismatch = "%s does not match the signed release";
  std::string fLangRepairChecking = "Checking the client: %s";
  std::string fLangRepairFetching = "Fetching what differs: %s";
  std::string fLangRepairApplying = "Repairing %s";
  std::string fLangRepairDone = "Repaired %s";
  std::string fLangRepairFailed = "The client could not be repaired: %s";
  std::string fLangRepairIntact = "The client is intact";
  std::string fLangRepairUnavailable = "This server offers no repair";
  std::string fLangRepairOffer = " - a repair can mend it";
};

// Expands a one-argument status template: "%s" becomes `arg`, "%%" becomes
// "%". Nothing else is a conversion: any other "%" stays as written. The
// template is operator text, so no content of it can make this fail.
std::string FormatLangTemplate(const std::string& tmpl, const std::string& arg);

}  // namespace vask
