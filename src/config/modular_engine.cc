#include "config/modular_engine.h"

#include <array>
#include <limits>
#include <memory>
#include <string_view>

namespace vask {

namespace {

// Each of these is false for zero, which At() reads past the end, so that
// a run of them always stops there.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(unsigned char c) { return IsLetter(c) || IsDigit(c); }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsLineContent(unsigned char c) { return c != 0 && !IsLineBreak(c); }

struct Keyword {
  std::string_view word;
  TMEToken token;
};
// Spelled in upper case because Scan folds a word before comparing. A keyword is not an
// identifier, so a key or section name such as "end" fails the parse.
constexpr std::array<Keyword, 9> kKeywords = {{
    {"TRUE", CTI_BooleanTrue},
    {"FALSE", CTI_BooleanFalse},
    {"AND", CTII_and},
    {"END", CTII_end},
    {"FUNCTION", CTII_function},
    {"SHL", CTII_shl},
    {"SHR", CTII_shr},
    {"THEN", CTII_then},
    {"XOR", CTII_xor},
}};

// `word` is in upper case.
TMEToken WordToken(std::string_view word) {
  for (const Keyword& keyword : kKeywords) {
    if (word == keyword.word) return keyword.token;
  }
  return CTI_Identifier;
}

void UpperCaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// CTI_EOF stands here for "no such token"; Scan then gives it zero length.
TMEToken SingleCharToken(unsigned char c) {
  switch (c) {
    case '(': return CTI_OpenRound;
    case ')': return CTI_CloseRound;
    case '*': return CTI_Multiply;
    case '+': return CTI_Plus;
    case '-': return CTI_Minus;
    case ':': return CTI_Colon;
    case ';': return CTI_Semicolon;
    case '&': return CTII_var;
    case '[': return CTI_OpenBracket;
    case ']': return CTI_CloseBracket;
    default: return CTI_EOF;
  }
}

// A decimal literal; it must fit a signed 32-bit integer.
bool DecimalToInt32(std::string_view digits, int32_t& out) {
  int64_t value = 0;
  for (const char c : digits) {
    // The value is at most 2147483647 before each step, so ten times it plus a digit fits in 64
    // bits. 2147483648 is refused.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  out = static_cast<int32_t>(value);
  return !digits.empty();
}

// A "$" literal read as a 64-bit integer (the full unsigned range is taken,
// as two's complement), then clamped to 0..FFFFFFFF and kept as its low 32
// bits, so that $80000000 and above read back negative.
bool HexToInt32(std::string_view text, int32_t& out) {
  if (text.size() < 2) return false;  // "$" alone
  uint64_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    // The shift would lose bits if any of the top four were set, so a seventeenth significant
    // digit is refused while leading zeros are free.
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) return false;
    const char c = text[i];
    const int digit = c <= '9' ? c - '0' : (c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  int64_t signed_value = static_cast<int64_t>(value);
  // Sixteen digits with the top bit set are negative here and become 0, while $100000000 becomes
  // FFFFFFFF and reads back as -1.
  if (signed_value < 0) signed_value = 0;
  if (signed_value > 0xFFFFFFFFll) signed_value = 0xFFFFFFFFll;
  out = static_cast<int32_t>(static_cast<uint32_t>(signed_value));
  return true;
}

}  // namespace

unsigned char TModularEngine::At(size_t position) const {
  return position < fText.size() ? static_cast<unsigned char>(fText[position]) : 0;
}

size_t TModularEngine::Skip(size_t position, bool (*Within)(unsigned char)) const {
  while (Within(At(position))) ++position;
  return position;
}

void TModularEngine::KeepText(size_t start, size_t end) {
  fOriginalToken.assign(fText, start, end - start);
  fToken = fOriginalToken;
}

// A CR LF pair is one line break.
size_t TModularEngine::PassLineBreak(size_t position) {
  const size_t next = position + (At(position) == '\r' && At(position + 1) == '\n' ? 2 : 1);
  ++fRow;
  fLastEnterPos = next;
  return next;
}

void TModularEngine::Scan() {
  fToken.clear();
  fOriginalToken.clear();
  const size_t start = fCurrentPosition;
  FTokenLength = ScanToken(start) - start;
}

size_t TModularEngine::ScanToken(size_t start) {
  const unsigned char c = At(start);
  if (IsBlank(c)) return ScanBlanks(start);
  if (IsLineBreak(c)) return ScanLineBreaks(start);
  if (IsDigit(c)) return ScanNumber(start);
  if (IsLetter(c)) return ScanWord(start);
  switch (c) {
    case '$': return ScanHexInt(start);
    case '\'': return ScanString(start);
    case '/': return ScanSlash(start);
    case '{': return ScanBraceComment(start);
    case '=': return ScanEquals(start);
    default: return ScanSymbol(start);
  }
}

size_t TModularEngine::ScanBlanks(size_t start) {
  fTokenId = CTI_WhiteSpace;
  return Skip(start + 1, IsBlank);
}

// A run of line breaks is one token.
size_t TModularEngine::ScanLineBreaks(size_t start) {
  fTokenId = CTI_NewLine;
  size_t end = start;
  while (IsLineBreak(At(end))) end = PassLineBreak(end);
  return end;
}

// Digits, then a fraction and an exponent, either of which makes a real.
// A point followed by a second point, or an "E" without digits, is not
// part of the number.
size_t TModularEngine::ScanNumber(size_t start) {
  size_t end = Skip(start + 1, IsDigit);
  bool real = false;
  if (At(end) == '.' && At(end + 1) != '.') {
    real = true;
    end = Skip(end + 1, IsDigit);
  }
  if (At(end) == 'E' || At(end) == 'e') {
    size_t digits = end + 1;
    if (At(digits) == '+' || At(digits) == '-') ++digits;
    if (IsDigit(At(digits))) {
      real = true;
      end = Skip(digits, IsDigit);
    }
  }
  fTokenId = real ? CTI_Real : CTI_Integer;
  KeepText(start, end);
  return end;
}

// Identifiers and keywords: the text as written, and in upper case, which
// is how they compare.
size_t TModularEngine::ScanWord(size_t start) {
  const size_t end = Skip(start + 1, IsIdentChar);
  KeepText(start, end);
  UpperCaseAscii(fToken);
  fTokenId = WordToken(fToken);
  return end;
}

size_t TModularEngine::ScanHexInt(size_t start) {
  fTokenId = CTI_HexInt;
  const size_t end = Skip(start + 1, IsHexDigit);
  KeepText(start, end);
  return end;
}

// A string that a line break, a zero byte or the end of the text cuts off
// ends the text.
size_t TModularEngine::ScanString(size_t start) {
  size_t close = start + 1;
  for (;; ++close) {
    const unsigned char c = At(close);
    if (!IsLineContent(c)) {
      fTokenId = CTI_EOF;
      return start;
    }
    if (c == '\'') {
      if (At(close + 1) != '\'') break;
      ++close;  // a doubled quote stays in the content, both characters
    }
  }
  fTokenId = CTI_String;
  fToken.assign(fText, start + 1, close - start - 1);  // between the quotes
  fOriginalToken = fToken;
  return close + 1;
}

size_t TModularEngine::ScanSlash(size_t start) {
  if (At(start + 1) != '/') {
    fTokenId = CTI_Divide;
    return start + 1;
  }
  fTokenId = CTI_Comment;
  return Skip(start + 2, IsLineContent);
}

// A brace comment counts the lines it spans; one left open runs to the end
// of the text or to a zero byte.
size_t TModularEngine::ScanBraceComment(size_t start) {
  fTokenId = CTI_Comment;
  size_t end = start + 1;
  for (;;) {
    const unsigned char c = At(end);
    if (c == 0) return end;
    if (c == '}') return end + 1;
    end = IsLineBreak(c) ? PassLineBreak(end) : end + 1;
  }
}

size_t TModularEngine::ScanEquals(size_t start) {
  if (At(start + 1) == '=') {
    fTokenId = CTI_Equal;
    return start + 2;
  }
  fTokenId = CTI_Assignment;
  return start + 1;
}

// Any byte that starts no token, zero and the end of the text among them,
// ends the text.
size_t TModularEngine::ScanSymbol(size_t start) {
  fTokenId = SingleCharToken(At(start));
  return fTokenId == CTI_EOF ? start : start + 1;
}

// FTokenLength still belongs to the previous token when it is added, so it must be zero before the
// first call.
void TModularEngine::Next(bool IgnoreNewLine) {
  do {
    fCurrentPosition += FTokenLength;
    Scan();
  } while (fTokenId == CTI_WhiteSpace || fTokenId == CTI_Comment ||
           (IgnoreNewLine && fTokenId == CTI_NewLine));
}

bool TModularEngine::LoadFromStream(Stream& AStream) {
  const int64_t size = AStream.Size();
  // Positions and the line counter are 32-bit quantities; no configuration
  // comes near that size.
  if (size < 0 || size >= std::numeric_limits<int32_t>::max()) return false;
  fText.clear();
  if (!AStream.SetPosition(0) || !AStream.ReadRest(fText)) return false;

  fCurrentPosition = 0;
  FTokenLength = 0;
  fRow = 0;
  fLastEnterPos = 0;
  Next(true);
  while (fTokenId != CTI_EOF) {
    if (fTokenId == CTI_OpenBracket) {
      if (!ParseSection()) return false;
    } else {
      Next(true);  // anything before a header is ignored
    }
  }
  return true;
}

// Called with "[" as the current token. Since names arrive in upper case, the header's spelling
// does not matter.
bool TModularEngine::ParseSection() {
  Next(true);
  TModuleType module_type = mtConfig;
  if (fTokenId != CTI_Identifier || !ModuleTypeFromWord(fToken, module_type)) return false;
  // Copied now because the next scan overwrites fToken.
  std::string type_word = fToken;

  std::string name;
  Next(true);
  if (fTokenId == CTI_Colon) {
    Next(true);
    if (fTokenId != CTI_Identifier) return false;
    name = fToken;
    Next(true);
    if (fTokenId != CTI_CloseBracket) return false;
  } else if (fTokenId != CTI_CloseBracket) {
    return false;
  }
  // The type is not compared, so two types cannot share a name. Unnamed sections may repeat.
  if (!name.empty() && fSections.Indexof(name) >= 0) return false;
  Next(true);

  // Held locally until the section ends, so a grammar error discards it along with the keys read
  // so far.
  auto section = std::make_unique<TSection>(std::move(name));
  section->SectionType = std::move(type_word);
  section->ModuleType = module_type;

  for (;;) {
    switch (fTokenId) {
      case CTI_EOF:
      // The end token may come from a lexical error; the keys read before it are then kept.
      case CTI_OpenBracket: fSections.Add(std::move(section)); return true;
      case CTI_NewLine: Next(true); break;
      case CTI_Identifier: {
        // A repeated key would silently lose its second value; refuse it.
        const PTValue value = section->Values.Add(fToken);
        if (value == nullptr) return false;
        Next(true);
        if (fTokenId != CTI_Assignment) return false;
        // Line breaks must be visible here, or the key on the next line would be taken as this
        // key's value.
        Next(false);
        int32_t number = 0;
        switch (fTokenId) {
          case CTI_EOF:
          // Continues the outer loop without consuming the token, so the break or end is handled
          // there.
          case CTI_NewLine: continue;  // the key keeps its empty value
          // A minus sign is a separate token and lands in the default case, so "N = -5" fails the
          // parse.
          case CTI_Integer:
            if (!DecimalToInt32(fToken, number)) return false;
            value->SetAsInteger(number);
            break;
          case CTI_Real: break;  // not a value this language stores
          case CTI_HexInt:
            if (!HexToInt32(fToken, number)) return false;
            value->SetAsInteger(number);
            break;
          case CTI_String: value->SetAsString(fOriginalToken); break;
          case CTI_BooleanTrue:
          case CTI_BooleanFalse: value->SetAsBoolean(fTokenId == CTI_BooleanTrue); break;
          default: return false;
        }
        // No line break is required after a value, so another key may follow on the same line.
        Next(true);
        break;
      }
      default: return false;
    }
  }
}

std::vector<TSection*> TModularEngine::GetByType(TModuleType AType) const {
  std::vector<TSection*> sections;
  for (int i = 0; i < fSections.Count(); ++i) {
    TSection* section = fSections.GetValue(i);
    if (section->ModuleType == AType) sections.push_back(section);
  }
  return sections;
}

}  // namespace vask
