#include "state/database.h"

#include <charconv>
#include <limits>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"

namespace vask {

namespace {

constexpr const char* kSysName = "Sys";

// A decimal integer with an optional sign that fits in 32 signed bits.
bool ParseInt32(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // One more than the maximum is let through so that "-2147483648" parses. Stopping here also
    // keeps a long row of digits from overflowing the 64-bit magnitude.
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t signed_value = negative ? -magnitude : magnitude;
  // Refuses 2147483648 without a minus sign, which the check in the loop allowed.
  if (signed_value > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace

TDatabase::TDatabase(std::string FileName) : fFileName(std::move(FileName)) {
  // A failed load leaves the tree empty: the same as no file.
  if (FileExists(fFileName)) ANBT.Load(fFileName);
  // Called for its effect: the compound exists in memory from the start, even after a failed load.
  Sys();
}

TDatabase::~TDatabase() = default;

TTagCompound& TDatabase::Sys() {
  TTag* sys = ANBT.Root().Get(kSysName);
  // A "Sys" of another type could hold no variables, so nothing set would
  // ever be kept: it gives way to an empty compound.
  if (sys != nullptr && sys->TagType() != TAG_Compound) {
    ANBT.Root().Remove(kSysName);
    sys = nullptr;
  }
  if (sys == nullptr) sys = NewTag<TTagCompound>(ANBT.Root(), kSysName);
  return static_cast<TTagCompound&>(*sys);
}

TSysValue TDatabase::GetSysVariable(const std::string& AKey) {
  const TTag* tag = ANBT.GetTag(std::string(kSysName) + ":" + AKey);
  if (tag == nullptr) return std::monostate();
  if (tag->TagType() == TAG_Int) return static_cast<const TTagInt*>(tag)->Value;
  if (tag->TagType() == TAG_String) return static_cast<const TTagString*>(tag)->Value;
  return std::monostate();
}

bool TDatabase::SetSysVariable(const std::string& AKey, const TSysValue& AValue) {
  const auto* text = std::get_if<std::string>(&AValue);
  // Checked before the removal below, so that a refused string leaves the old value in place.
  if (text != nullptr && text->size() > std::numeric_limits<uint16_t>::max()) return false;
  TTagCompound& sys = Sys();
  // Needed before adding, because a compound refuses a name it already holds. An unassigned value
  // matches none of the branches below, so for it the removal is the whole change.
  sys.Remove(AKey);
  if (const auto* value = std::get_if<int32_t>(&AValue)) {
    NewTag<TTagInt>(sys, AKey, *value);
  } else if (const auto* bits = std::get_if<uint32_t>(&AValue)) {
    // 4294967295 is stored as -1, and GetPatchID turns it back into 4294967295.
    NewTag<TTagInt>(sys, AKey, static_cast<int32_t>(*bits));
  } else if (text != nullptr) {
    NewTag<TTagString>(sys, AKey, *text);
  }
  return ANBT.Save(fFileName);
}

uint32_t TDatabase::GetPatchID() {
  const TSysValue value = GetSysVariable(kPatchIdKey);
  int32_t number = 0;
  if (const auto* integer = std::get_if<int32_t>(&value)) {
    number = *integer;
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    // Text is held to the signed range: "-1" gives 4294967295, but "4294967295" does not parse and
    // gives 0.
    if (!ParseInt32(*text, number)) number = 0;
  }
  return static_cast<uint32_t>(number);
}

bool TDatabase::SetPatchID(uint32_t Value) { return SetSysVariable(kPatchIdKey, Value); }

uint64_t TDatabase::GetReleaseSeq() {
  const TSysValue value = GetSysVariable(kReleaseSeqKey);
  if (const auto* integer = std::get_if<int32_t>(&value)) {
    return *integer > 0 ? static_cast<uint64_t>(*integer) : 0;
  }
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr || text->empty()) return 0;
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  return error == std::errc() && end == text->data() + text->size() ? number : 0;
}

bool TDatabase::SetReleaseSeq(uint64_t Value) {
  return SetSysVariable(kReleaseSeqKey, std::to_string(Value));
}

bool ImportOldStatusFile(const std::string& FileName, uint32_t& PatchID) {
  if (!FileExists(FileName)) return false;
  auto file = FileStream::OpenRead(FileName);
  if (!file) return false;
  char magic[3];
  if (!(*file)->ReadExact(magic, sizeof magic) || magic[0] != 'A' || magic[1] != 'C' ||
      magic[2] != 'E') {
    return false;
  }
  unsigned char number[4];
  if (!(*file)->SetPosition(11) || !(*file)->ReadExact(number, sizeof number)) return false;
  PatchID = static_cast<uint32_t>(number[0]) | static_cast<uint32_t>(number[1]) << 8 |
            static_cast<uint32_t>(number[2]) << 16 | static_cast<uint32_t>(number[3]) << 24;
  return true;
}

}  // namespace vask
