/*
 * Converts typed values between text, integer and flag form, and keeps them in keyed lists and
 * ordered lists of sections. The setters record the kind in fType and the getters switch on it, so
 * a reader may ask for another kind than was written. The typed getters of a list go through
 * GetValue, which upper-cases the requested key, and leave the conversion to the value found.
 * Section type words and TModuleType are mapped onto each other by position in one table.
 */
#include "config/value.h"

#include <array>

#include "platform/text.h"

namespace vask {

namespace {

// A word's index is its TModuleType number, so the order must match the enum: "BUTTON" at index 3
// is mtuiButton.
constexpr std::array<const char*, 8> kTypeWords = {
    "CONFIG", "LANGUAGE", "LANGMAP", "BUTTON", "PROGRESSBAR", "LABEL", "NOTICEBOX", "IMAGE",
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text to a 32-bit integer: an optional "-", then decimal digits or "$" and
// hexadecimal digits. Decimal must fit the signed range; hexadecimal may use
// all 32 bits, so "$FFFFFFFF" is -1 as it would be when written as a literal.
bool TextToInt32(std::string_view text, int32_t& out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // Refuses a text without digits: "", "-", "$" and "-$" all end here.
  if (i == text.size()) return false;

  uint64_t magnitude = 0;
  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" is not.
  // Checking after every digit also keeps the 64-bit magnitude from overflowing on long texts.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating as unsigned avoids signed overflow for the lowest integer; "-$1" becomes 0xFFFFFFFF,
  // which is -1.
  if (negative) bits = 0u - bits;
  out = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

int32_t TValue::GetAsInteger() const {
  switch (fType) {
    case vtString: {
      int32_t value = 0;
      // The whole text must be a number: "12a" reads as 0, not 12.
      return TextToInt32(fString, value) ? value : 0;
    }
    // Keeps only the low 32 bits of the wider field.
    case vtInteger: return static_cast<int32_t>(static_cast<uint32_t>(fInteger));
    case vtObject: return 0;
    case vtBoolean: return fBoolean ? 1 : 0;
  }
  return 0;
}

std::string TValue::GetAsString() const {
  switch (fType) {
    case vtString: return fString;
    case vtInteger: return std::to_string(fInteger);
    case vtObject: return std::string();
    case vtBoolean: return fBoolean ? "1" : "0";
  }
  return std::string();
}

bool TValue::GetAsBoolean() const {
  switch (fType) {
    // Any text but the empty one is true, even "0".
    case vtString: return !fString.empty();
    case vtInteger: return fInteger != 0;
    case vtObject: return false;
    case vtBoolean: return fBoolean;
  }
  return false;
}

void TValue::SetAsInteger(int32_t value) {
  fType = vtInteger;
  fInteger = value;
  fString.clear();
}

void TValue::SetAsString(std::string value) {
  fType = vtString;
  fString = std::move(value);
}

void TValue::SetAsBoolean(bool value) {
  fType = vtBoolean;
  fBoolean = value;
  fString.clear();
}

PTValue TValueList::Add(const std::string& key) {
  if (fMap.find(key) != fMap.end()) return nullptr;
  auto value = std::make_unique<TValue>(key);
  // The map holds a pointer to the heap object, so this address stays good when the map grows.
  PTValue added = value.get();
  fMap.emplace(key, std::move(value));
  return added;
}

PTValue TValueList::GetValue(std::string_view key) const {
  const auto it = fMap.find(AsciiUpperCase(key));
  return it == fMap.end() ? nullptr : it->second.get();
}

int32_t TValueList::GetAsInteger(std::string_view Name) const {
  const TValue* value = GetValue(Name);
  return value ? value->GetAsInteger() : 0;
}

std::string TValueList::GetAsString(std::string_view Name) const {
  const TValue* value = GetValue(Name);
  return value ? value->GetAsString() : std::string();
}

bool TValueList::GetAsBoolean(std::string_view Name) const {
  const TValue* value = GetValue(Name);
  return value ? value->GetAsBoolean() : false;
}

const char* ModuleTypeWord(TModuleType type) {
  const auto index = static_cast<size_t>(type);
  return index < kTypeWords.size() ? kTypeWords[index] : "";
}

bool ModuleTypeFromWord(std::string_view word, TModuleType& type) {
  const std::string upper = AsciiUpperCase(word);
  for (size_t i = 0; i < kTypeWords.size(); ++i) {
    if (upper == kTypeWords[i]) {
      type = static_cast<TModuleType>(i);
      return true;
    }
  }
  return false;
}

TSection* TSectionList::Add(std::unique_ptr<TSection> section) {
  fList.push_back(std::move(section));
  return fList.back().get();
}

int TSectionList::Indexof(std::string_view name) const {
  // Nameless sections are stored with an empty name and would otherwise match here.
  if (name.empty()) return -1;
  for (int i = Count() - 1; i >= 0; --i) {
    if (fList[static_cast<size_t>(i)]->Name() == name) return i;
  }
  return -1;
}

TSection* TSectionList::GetValue(int index) const {
  // Lets a caller pass the -1 of Indexof straight on and get nullptr.
  if (index < 0 || index >= Count()) return nullptr;
  return fList[static_cast<size_t>(index)].get();
}

}  // namespace vask
