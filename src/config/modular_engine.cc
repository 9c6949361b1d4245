/*
 * Turns configuration text into typed sections of key and value pairs. LoadFromStream reads the
 * whole text and steps through it with Next, which moves past the current token and has Scan
 * classify the following one. At an opening bracket ParseSection takes over, and it returns with
 * the next bracket or the end of text as the current token. The methods share that single current
 * token, its position and its length. A lexical error appears as an end token of length zero, so
 * scanning cannot move past it.
 */
#include "config/modular_engine.h"

#include <array>
#include <limits>
#include <memory>
#include <string_view>

namespace vask {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(unsigned char c) { return IsLetter(c) || IsDigit(c); }
bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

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

// Returning zero outside the text lets Scan look ahead without bounds checks. A zero byte within
// the text therefore ends it too.
unsigned char TModularEngine::At(size_t position) const {
  return position >= 1 && position <= fText.size() ? static_cast<unsigned char>(fText[position - 1])
                                                   : 0;
}

// Counts the line break that starts at `position` (a CR LF pair is one) and
// sets `next` to the position after it.
void TModularEngine::LineBreakAt(size_t position, size_t& next) {
  // `position` is a copy, so Scan may pass the same variable for both arguments. LF followed by CR
  // counts as two breaks.
  next = position + (At(position) == '\r' && At(position + 1) == '\n' ? 2 : 1);
  ++fRow;
  fLastEnterPos = next;
}

// Classifies the token at fCurrentPosition and sets its length without advancing; Next does that
// on its following call.
void TModularEngine::Scan() {
  const size_t start = fCurrentPosition;
  const unsigned char c = At(start);
  size_t end = start + 1;  // one past the token
  bool keep_text = false;
  fToken.clear();
  fOriginalToken.clear();

  if (c == 0) {
    fTokenId = CTI_EOF;
    end = start;
  } else if (c == ' ' || c == '\t') {
    fTokenId = CTI_WhiteSpace;
    while (At(end) == ' ' || At(end) == '\t') ++end;
  } else if (IsLineBreak(c)) {
    fTokenId = CTI_NewLine;
    // Restarts at the first break so that it is counted too. Adjacent breaks form one token, but
    // each raises fRow.
    end = start;
    while (IsLineBreak(At(end))) LineBreakAt(end, end);
  } else if (c == '$') {
    fTokenId = CTI_HexInt;
    while (IsHexDigit(At(end))) ++end;
    keep_text = true;
  } else if (c == '\'') {
    for (;;) {
      const unsigned char s = At(end);
      if (s == 0 || IsLineBreak(s)) {
        fTokenId = CTI_EOF;  // unclosed string
        FTokenLength = 0;
        return;
      }
      if (s == '\'') {
        if (At(end + 1) != '\'') break;
        ++end;  // a doubled quote stays in the content, both characters
      }
      ++end;
    }
    fTokenId = CTI_String;
    // `start` is the 1-based position of the opening quote, hence the 0-based index of the first
    // content byte. With quotes at 5 and 9, three bytes are copied from index 5.
    fToken.assign(fText, start, end - start - 1);  // between the quotes
    fOriginalToken = fToken;
    ++end;  // past the closing quote
  } else if (c == '/') {
    if (At(end) == '/') {
      fTokenId = CTI_Comment;
      while (At(end) != 0 && !IsLineBreak(At(end))) ++end;
    } else {
      fTokenId = CTI_Divide;
    }
  } else if (c == '{') {
    // Braces do not nest: the first "}" closes. Breaks inside raise fRow but yield no CTI_NewLine,
    // so a value may follow "=" across a multi-line comment.
    fTokenId = CTI_Comment;
    for (;;) {
      const unsigned char s = At(end);
      if (s == 0) break;
      if (s == '}') {
        ++end;
        break;
      }
      if (IsLineBreak(s)) {
        LineBreakAt(end, end);
      } else {
        ++end;
      }
    }
  } else if (IsDigit(c)) {
    bool real = false;
    while (IsDigit(At(end))) ++end;
    // "12." is a real, but in "1..2" the 1 stays an integer, and the dot after it ends the text.
    if (At(end) == '.' && At(end + 1) != '.') {
      real = true;
      ++end;
      while (IsDigit(At(end))) ++end;
    }
    if (At(end) == 'E' || At(end) == 'e') {
      size_t digits = end + 1;
      if (At(digits) == '+' || At(digits) == '-') ++digits;
      // The exponent counts only if a digit follows: "2e+5" is one real, while "2em" is the
      // integer 2 and then the identifier "em".
      if (IsDigit(At(digits))) {
        real = true;
        end = digits;
        while (IsDigit(At(end))) ++end;
      }
    }
    fTokenId = real ? CTI_Real : CTI_Integer;
    keep_text = true;
  } else if (IsLetter(c)) {
    while (IsIdentChar(At(end))) ++end;
    fOriginalToken.assign(fText, start - 1, end - start);
    fToken = fOriginalToken;
    for (char& ch : fToken) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    fTokenId = CTI_Identifier;
    for (const Keyword& keyword : kKeywords) {
      if (fToken == keyword.word) {
        fTokenId = keyword.token;
        break;
      }
    }
  } else if (c == '=') {
    fTokenId = CTI_Assignment;
    if (At(end) == '=') {
      fTokenId = CTI_Equal;
      ++end;
    }
  } else {
    fTokenId = SingleCharToken(c);
    if (fTokenId == CTI_EOF) end = start;  // an illegal character ends the text
  }

  FTokenLength = end - start;
  if (keep_text) {
    fOriginalToken.assign(fText, start - 1, FTokenLength);
    fToken = fOriginalToken;
  }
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

  // Resets the scanner but not fSections, so another load would add to the sections already held.
  fCurrentPosition = 1;
  FTokenLength = 0;
  fRow = 0;
  fLastEnterPos = 0;
  Next(true);
  while (fTokenId != CTI_EOF) {
    if (fTokenId == CTI_OpenBracket) {
      // No Next here: ParseSection has already left the following bracket or the end as the
      // current token.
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
