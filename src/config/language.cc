#include "config/language.h"

#include <array>
#include <string_view>

#include "platform/stream.h"

namespace vask {

namespace {

// The keys of a language file, each with the text it fills, in the order
// they are read.
struct LanguageKey {
  std::string_view key;
  std::string TLanguage::*field;
};

}  // namespace

TLanguage::TLanguage(TConfStream& archive, uint16_t lang_id) {
  if (!LoadLanguageMap(archive)) return;
  SelectLanguage(archive, lang_id);
}

bool TLanguage::LoadLanguageMap(TConfStream& archive) {
  MemoryStream data;
  if (!archive.Get("LanguageMap.ini", data)) return false;
  fLangMap.LoadFromStream(data);  // what parsed is used, even after an error
  // SelectLanguage dereferences GetItem(0) unchecked, so it may run only after this returned true.
  return fLangMap.Count() == 1;
}

void TLanguage::SelectLanguage(TConfStream& archive, uint16_t lang_id) {
  LoadLanguageFile(archive, "Languages\\Default.ini");
  // For lang_id 1033 the key looked up is "lid1033".
  const std::string file = fLangMap.GetItem(0)->Values.GetAsString("lid" + std::to_string(lang_id));
  if (!file.empty()) LoadLanguageFile(archive, "Languages\\" + file);
}

void TLanguage::LoadLanguageFile(TConfStream& archive, const std::string& name) {
  MemoryStream data;
  if (!archive.Get(name, data)) return;
  TModularEngine parser;
  parser.LoadFromStream(data);  // a file that stops early still counts if it holds one section
  if (parser.Count() != 1) return;

  static const std::array<LanguageKey, 34> kKeys = {{
      {"getting_info", &TLanguage::fLangGettingInfo},
      {"client_locked", &TLanguage::fLangClientLocked},
      {"update_patcher", &TLanguage::fLangUpdatingPatcher},
      {"update_client", &TLanguage::fLangUpdatingClient},
      {"saving_res", &TLanguage::fLangSavingRes},
      {"defraging", &TLanguage::fLangDefraging},
      {"confirmation", &TLanguage::fLangConfirmation},
      {"need_defrag", &TLanguage::fLangNeedDefrag},
      {"getting_file", &TLanguage::fLangGettingFile},
      {"repacking", &TLanguage::fLangRepacking},
      {"failed_to_communicate", &TLanguage::fLangFailedToCommunicate},
      {"failed_to_get", &TLanguage::fLangFailedToGet},
      {"update_failed", &TLanguage::fLangUpdateFailed},
      {"connecting", &TLanguage::fLangConnecting},
      {"LangPatchingComplete", &TLanguage::fLangPatchingComplete},
      {"retrying", &TLanguage::fLangRetrying},
      {"other_server", &TLanguage::fLangOtherServer},
      {"release_keys_invalid", &TLanguage::fLangReleaseKeysInvalid},
      {"release_not_named", &TLanguage::fLangReleaseNotNamed},
      {"release_unsigned", &TLanguage::fLangReleaseUnsigned},
      {"release_bad_signature", &TLanguage::fLangReleaseBadSignature},
      {"release_unknown_key", &TLanguage::fLangReleaseUnknownKey},
      {"release_bad_comment", &TLanguage::fLangReleaseBadComment},
      {"release_rollback", &TLanguage::fLangReleaseRollback},
      {"release_expired", &TLanguage::fLangReleaseExpired},
      {"release_mismatch", &TLanguage::fLangReleaseMismatch},
      {"repair_checking", &TLanguage::fLangRepairChecking},
      {"repair_fetching", &TLanguage::fLangRepairFetching},
      {"repair_applying", &TLanguage::fLangRepairApplying},
      {"repair_done", &TLanguage::fLangRepairDone},
      {"repair_failed", &TLanguage::fLangRepairFailed},
      {"repair_intact", &TLanguage::fLangRepairIntact},
      {"repair_unavailable", &TLanguage::fLangRepairUnavailable},
      {"repair_offer", &TLanguage::fLangRepairOffer},
  }};
  const TValueList& values = parser.GetItem(0)->Values;
  for (const LanguageKey& entry : kKeys) {
    std::string text = values.GetAsString(entry.key);
    if (!text.empty()) this->*entry.field = std::move(text);
  }
}

std::string FormatLangTemplate(const std::string& tmpl, const std::string& arg) {
  std::string result;
  result.reserve(tmpl.size() + arg.size());
  // "Get %s: 5%%" with "a.bin" gives "Get a.bin: 5%". The argument is appended unscanned, so a "%"
  // inside it stays literal.
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == 's') {
        result += arg;
        ++i;
        continue;
      }
      if (tmpl[i + 1] == '%') {
        result += '%';
        ++i;
        continue;
      }
    }
    result += tmpl[i];
  }
  return result;
}

}  // namespace vask
