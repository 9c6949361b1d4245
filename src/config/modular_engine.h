// The parser of config.ini, LanguageMap.ini and the language files:
//
//   [Type:Name]            type word and optional name; a header may span lines
//   Key = 'text'  N = 12   keys are identifiers; values are decimal or $hex
//   Flag = true            integers, single-quoted strings, true or false
//   // line comment        { brace comment }
//
// The text is bytes. A byte that cannot start a token (any byte above 127
// among them) is a lexical error and ends the text there; inside strings and
// comments every byte but a line break (in strings) and zero is content.
//
// TModularEngine owns the sections it parsed; pointers it returns live as
// long as the engine. One engine parses one text. Not safe for concurrent
// use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/value.h"
#include "platform/stream.h"

namespace vask {

// Every token the tokenizer knows. The grammar uses few of them; the others
// exist so that they end or break a parse instead of passing as something
// else.
enum TMEToken : uint8_t {
  CTI_EOF = 0,  // end of text or a lexical error
  CTI_WhiteSpace = 1,
  CTI_NewLine = 2,
  CTI_Identifier = 3,
  CTI_Comment = 4,
  CTI_EndCommand = 5,  // never produced
  CTI_OpenRound = 6,
  CTI_CloseRound = 7,
  CTI_OpenBracket = 8,
  CTI_CloseBracket = 9,
  CTI_Integer = 10,
  CTI_Real = 11,
  CTI_HexInt = 12,
  CTI_String = 13,
  CTI_Assignment = 14,
  CTI_Equal = 15,
  CTI_Plus = 16,
  CTI_Minus = 17,
  CTI_Divide = 18,
  CTI_Multiply = 19,
  CTI_Colon = 20,
  CTI_Semicolon = 21,
  CTII_var = 22,
  CTI_BooleanTrue = 23,
  CTI_BooleanFalse = 24,
  CTII_and = 25,
  CTII_end = 26,
  CTII_function = 27,
  CTII_shl = 28,
  CTII_shr = 29,
  CTII_then = 30,
  CTII_xor = 31,
};

class TModularEngine {
 public:
  TModularEngine() = default;
  TModularEngine(const TModularEngine&) = delete;
  TModularEngine& operator=(const TModularEngine&) = delete;

  // Parses the whole stream from position 0 and appends its sections. False
  // on a grammar error (Row() then tells where); the sections completed
  // before the error are kept. A lexical error is not a failure by itself:
  // the text simply ends there.
  bool LoadFromStream(Stream& AStream);

  // The sections of one type, in file order; the engine keeps owning them.
  std::vector<TSection*> GetByType(TModuleType AType) const;
  // The section at `Index` in file order, or nullptr when out of range.
  TSection* GetItem(int Index) const { return fSections.GetValue(Index); }
  TSection* Items(int Index) const { return GetItem(Index); }
  int Count() const { return fSections.Count(); }

  // Line breaks passed so far; after a failed parse, Row() + 1 is the line
  // to report.
  int32_t Row() const { return fRow; }

 private:
  unsigned char At(size_t position) const;
  // The first position from `position` on whose byte is not `Within`.
  size_t Skip(size_t position, bool (*Within)(unsigned char)) const;
  // Makes the bytes from `start` to `end` the token's text, both forms.
  void KeepText(size_t start, size_t end);
  // Counts the line break at `position`; returns the position after it.
  size_t PassLineBreak(size_t position);
  // Reads the token at fCurrentPosition into fTokenId, FTokenLength and
  // its text. A token that ends the text (CTI_EOF) is empty.
  void Scan();
  // ScanToken reads the token that starts at `start` with the Scan of the
  // kind its first byte opens. Each sets fTokenId (and the text of a token
  // that has one) and returns the position after the token.
  size_t ScanToken(size_t start);
  size_t ScanBlanks(size_t start);
  size_t ScanLineBreaks(size_t start);
  size_t ScanNumber(size_t start);
  size_t ScanWord(size_t start);
  size_t ScanHexInt(size_t start);
  size_t ScanString(size_t start);
  size_t ScanSlash(size_t start);
  size_t ScanBraceComment(size_t start);
  size_t ScanEquals(size_t start);
  size_t ScanSymbol(size_t start);
  void Next(bool IgnoreNewLine);
  bool ParseSection();

  TSectionList fSections;
  std::string fText;
  // Positions are 0-based byte offsets into fText; At() reads every
  // position from fText.size() on as zero.
  size_t fLastEnterPos = 0;  // where the current line begins
  size_t fCurrentPosition = 0;
  size_t FTokenLength = 0;
  int32_t fRow = 0;
  TMEToken fTokenId = CTI_EOF;
  // Reused from token to token, so that scanning rarely allocates.
  std::string fToken;          // identifiers upper case; numbers, strings as written
  std::string fOriginalToken;  // as written; strings without their quotes
};

}  // namespace vask
