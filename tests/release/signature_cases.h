// The ways a signed release may reach the patcher, changed or not, and the
// step at which its check must stop for each: one table, run against
// minisign's own output (Linux) and against files it made once (every build).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "release/minisign.h"

namespace vask::test {

struct SignedRelease {
  std::string File;
  std::string Signature;           // the .minisig as minisign wrote it
  std::vector<TMinisignKey> Keys;  // the signer's key alone
  TMinisignKey Other;              // a key that signed nothing
};

struct SignatureCase {
  std::string name;
  std::function<void(SignedRelease&)> change;
  TSignatureStep expected;
};

// A failing row shows its name rather than its bytes.
inline void PrintTo(const SignatureCase& row, std::ostream* out) { *out << row.name; }

// Hands line `index` (0-based) of `text` to `edit`, line end excluded.
inline void EditLine(std::string& text, size_t index,
                     const std::function<void(std::string&)>& edit) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  std::string line = text.substr(start, end - start);
  edit(line);
  text.replace(start, end - start, line);
}

// A different base64 digit at `at`, so that the line still decodes.
inline std::function<void(std::string&)> OtherDigitAt(size_t at) {
  return [at](std::string& line) { line[at] = line[at] == 'A' ? 'B' : 'A'; };
}

inline std::vector<SignatureCase> SignatureCases() {
  using Step = TSignatureStep;
  const auto none = [](SignedRelease&) {};
  return {
      {"AsSigned", none, Step::kVerified},
      {"CrLfLineEnds",
       [](SignedRelease& r) {
         std::string crlf;
         for (const char c : r.Signature)
           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         r.Signature = crlf;
       },
       Step::kVerified},
      {"NoFinalLineEnd", [](SignedRelease& r) { r.Signature.pop_back(); }, Step::kVerified},
      // Nothing vouches for the untrusted comment: a changed one changes nothing.
      {"ChangedUntrustedComment",
       [](SignedRelease& r) { EditLine(r.Signature, 0, [](std::string& l) { l += " (mirror)"; }); },
       Step::kVerified},
      {"SignersKeyAmongOthers", [](SignedRelease& r) { r.Keys.insert(r.Keys.begin(), r.Other); },
       Step::kVerified},

      {"ChangedFileByte", [](SignedRelease& r) { r.File[3] ^= 0x01; }, Step::kFileSignature},
      {"TruncatedFile", [](SignedRelease& r) { r.File.pop_back(); }, Step::kFileSignature},
      {"LongerFile", [](SignedRelease& r) { r.File += '\n'; }, Step::kFileSignature},
      {"EmptyFile", [](SignedRelease& r) { r.File.clear(); }, Step::kFileSignature},
      {"ChangedSignatureByte", [](SignedRelease& r) { EditLine(r.Signature, 1, OtherDigitAt(40)); },
       Step::kFileSignature},
      // "RW" starts "Ed", "RU" starts "ED": the same signature read the other way.
      {"OtherAlgorithm",
       [](SignedRelease& r) {
         EditLine(r.Signature, 1, [](std::string& l) { l[1] = l[1] == 'W' ? 'U' : 'W'; });
       },
       Step::kFileSignature},
      // A key id is a name, not a proof: another key under it signs nothing.
      {"OtherKeyUnderTheSignersId",
       [](SignedRelease& r) {
         r.Other.KeyId = r.Keys[0].KeyId;
         r.Keys = {r.Other};
       },
       Step::kFileSignature},

      {"ChangedTrustedComment",
       [](SignedRelease& r) {
         EditLine(r.Signature, 2, [](std::string& l) { l.replace(l.find("seq=3"), 5, "seq=4"); });
       },
       Step::kGlobalSignature},
      {"LongerTrustedComment",
       [](SignedRelease& r) { EditLine(r.Signature, 2, [](std::string& l) { l += ' '; }); },
       Step::kGlobalSignature},
      {"ChangedGlobalSignatureByte",
       [](SignedRelease& r) { EditLine(r.Signature, 3, OtherDigitAt(10)); },
       Step::kGlobalSignature},

      {"KeyOfAnotherSigner", [](SignedRelease& r) { r.Keys = {r.Other}; }, Step::kUnknownKey},
      {"NoKeys", [](SignedRelease& r) { r.Keys.clear(); }, Step::kUnknownKey},

      {"DamagedSignatureLine",
       [](SignedRelease& r) { EditLine(r.Signature, 1, [](std::string& l) { l[5] = '*'; }); },
       Step::kSignatureFile},
      {"ShortSignatureLine",
       [](SignedRelease& r) { EditLine(r.Signature, 1, [](std::string& l) { l.resize(96); }); },
       Step::kSignatureFile},
      {"DamagedGlobalSignatureLine",
       [](SignedRelease& r) { EditLine(r.Signature, 3, [](std::string& l) { l[5] = '!'; }); },
       Step::kSignatureFile},
      {"NoTrustedCommentLine",
       [](SignedRelease& r) { EditLine(r.Signature, 2, [](std::string& l) { l.erase(0, 1); }); },
       Step::kSignatureFile},
      {"TruncatedSignatureFile",
       [](SignedRelease& r) { r.Signature.resize(r.Signature.size() / 2); }, Step::kSignatureFile},
      {"EmptySignatureFile", [](SignedRelease& r) { r.Signature.clear(); }, Step::kSignatureFile},
      {"LineAfterTheSignature", [](SignedRelease& r) { r.Signature += "\n"; },
       Step::kSignatureFile},
  };
}

}  // namespace vask::test
