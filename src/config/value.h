// The value model of the configuration language: typed values, the keyed
// lists that hold them, and the sections a parsed text is made of. The same
// TValue also travels as the payload of UI events.
//
// Ownership: a TValueList owns its values, a TSection owns its TValueList,
// a TSectionList owns its sections. Pointers handed out (PTValue, TSection*)
// stay valid for as long as their owner lives. None of these types is safe
// for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vask {

enum TValueType : uint8_t {
  vtString = 0,
  vtInteger = 1,
  vtObject = 2,
  vtBoolean = 3,
};

// One typed value. fType says which field holds it; the getters convert
// between the kinds so that a reader need not care how a value was written.
struct TValue {
  explicit TValue(std::string key = {}) : fKey(std::move(key)) {}

  TValueType fType = vtString;
  std::string fKey;
  std::string fString;
  int64_t fInteger = 0;
  void* fObject = nullptr;  // not owned; nothing in a parsed text sets it
  bool fBoolean = false;

  int32_t GetAsInteger() const;
  std::string GetAsString() const;
  bool GetAsBoolean() const;

  void SetAsInteger(int32_t value);
  void SetAsString(std::string value);
  void SetAsBoolean(bool value);
};
using PTValue = TValue*;

// Values by key. Keys are stored exactly as added; lookups through GetValue
// and the typed getters upper-case the requested key first, which makes them
// case-insensitive for parsed text (the parser stores keys in upper case).
class TValueList {
  using Map = std::unordered_map<std::string, std::unique_ptr<TValue>>;

 public:
  // Walks the values, yielding TValue&, in the map's order (not file order).
  template <class MapIterator, class Ref>
  class BasicIterator {
   public:
    explicit BasicIterator(MapIterator it) : it_(it) {}
    Ref operator*() const { return *it_->second; }
    BasicIterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const BasicIterator& other) const { return it_ == other.it_; }
    bool operator!=(const BasicIterator& other) const { return it_ != other.it_; }

   private:
    MapIterator it_;
  };
  using iterator = BasicIterator<Map::iterator, TValue&>;
  using const_iterator = BasicIterator<Map::const_iterator, const TValue&>;

  TValueList() = default;
  TValueList(const TValueList&) = delete;
  TValueList& operator=(const TValueList&) = delete;

  // A new empty value (vtString, "") under `key`, or nullptr when the key is
  // already present, in which case nothing changes.
  PTValue Add(const std::string& key);
  // The value under the upper-cased `key`, or nullptr.
  PTValue GetValue(std::string_view key) const;

  // A missing key reads as 0, "" and false.
  int32_t GetAsInteger(std::string_view Name) const;
  std::string GetAsString(std::string_view Name) const;
  bool GetAsBoolean(std::string_view Name) const;

  int Count() const { return static_cast<int>(fMap.size()); }

  iterator begin() { return iterator(fMap.begin()); }
  iterator end() { return iterator(fMap.end()); }
  const_iterator begin() const { return const_iterator(fMap.begin()); }
  const_iterator end() const { return const_iterator(fMap.end()); }

 private:
  Map fMap;
};

enum TModuleType : uint8_t {
  mtConfig = 0,
  mtLanguage = 1,
  mtLangMap = 2,
  mtuiButton = 3,
  mtuiProgressBar = 4,
  mtuiLabel = 5,
  mtuiNoticeBox = 6,
  mtuiImage = 7,
};

// The type word of a section header ("CONFIG", "BUTTON", ...).
const char* ModuleTypeWord(TModuleType type);
// Looks up a type word in any letter case; false when it is not one of the
// eight.
bool ModuleTypeFromWord(std::string_view word, TModuleType& type);

// One "[Type:Name]" block with its keys.
class TSection {
 public:
  explicit TSection(std::string name) : fName(std::move(name)) {}
  TSection(const TSection&) = delete;
  TSection& operator=(const TSection&) = delete;

  // Upper case as parsed; empty for a header without a name.
  const std::string& Name() const { return fName; }

  std::string SectionType;  // the type word, upper case
  TModuleType ModuleType = mtConfig;
  TValueList Values;

 private:
  std::string fName;
};

// Sections in file order, owned.
class TSectionList {
 public:
  TSectionList() = default;
  TSectionList(const TSectionList&) = delete;
  TSectionList& operator=(const TSectionList&) = delete;

  // Appends and returns the section, which the list now owns.
  TSection* Add(std::unique_ptr<TSection> section);
  // Position of the last section named exactly `name` (letter case counts),
  // or -1; always -1 for an empty name.
  int Indexof(std::string_view name) const;
  // The section at `index`, or nullptr when out of range.
  TSection* GetValue(int index) const;
  int Count() const { return static_cast<int>(fList.size()); }

 private:
  std::vector<std::unique_ptr<TSection>> fList;
};

}  // namespace vask
