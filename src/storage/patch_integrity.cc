/*
 * Checks a patch's entries against the CRC-32 list the patch itself may carry. CheckIntegrity
 * reads and inflates the list, parses it into names and values, then walks the patch once and
 * marks each line as holding or failing. A value may match either the stored bytes or the inflated
 * ones. The first line that does not hold, in list order, decides the result; a patch with no
 * list, or one without usable lines, gives the default result.
 */
#include "storage/patch_integrity.h"

#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "platform/crc32.h"
#include "platform/inflate.h"
#include "platform/text.h"
#include "storage/storage_vask.h"

namespace vask {

namespace {

// A text of this size names millions of entries; anything larger is not a
// list of checks but an attempt on the player's memory.
constexpr uint32_t kMaxIntegrityText = 64u << 20;

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// At most 8 digits are accepted, so the value fits 32 bits; leading zeros count towards them.
// "0x1F" loses its prefix and gives 1, then 1 << 4 | 15 = 31. A bare "0x" keeps its prefix and is
// refused at the 'x'.
std::optional<uint32_t> ParseHex(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

std::string Hex(uint32_t value) { return "0x" + HexNumber(value, 8); }

// The integrity entry's text, or nothing when the patch has none.
struct FoundText {
  // Without present the other two fields mean nothing; present without readable makes
  // CheckIntegrity report corrupt data.
  bool present = false;
  bool readable = true;
  std::string text;
};

FoundText ReadIntegrityText(TStorageVask& Patch) {
  FoundText found;
  MemoryStream stored;
  uint32_t real_size = 0;
  const auto take = [&](uint32_t size) {
    found.present = true;
    real_size = size;
  };
  // This version's table can be asked for the entry by name; for others the entry is picked out
  // during a walk. Both leave the stored bytes in stored and the inflated size in real_size.
  if (Patch.Version() == kVaskTableVersion) {
    const PLeaf leaf = Patch.FileList.GetObject(kIntegrityEntry);
    if (leaf == nullptr || TStorageVask::Entry(leaf)->Mode != ftAdd) return found;
    std::string_view name;
    TVaskFileFlag mode = ftAdd;
    uint32_t size = 0;
    if (!Patch.ExtractToStreamRaw(leaf, name, stored, size, mode)) {
      found.present = true;
      found.readable = false;
      return found;
    }
    take(size);
  } else {
    Patch.ExtractAll(
        [&](std::string_view name, uint32_t size, TVaskFileFlag mode, bool, Stream& data) {
          if (name != kIntegrityEntry || mode != ftAdd) return true;
          take(size);
          found.readable = data.ReadRest(stored.data());
          return false;
        });
    if (!found.present || !found.readable) return found;
  }
  // Zero stored bytes hold no zlib stream, so inflating them would turn an empty list into an
  // unreadable one.
  if (stored.data().empty() && real_size == 0) return found;  // an empty list
  // The size comes from the patch, so it is bounded before it is used as the limit for inflating.
  if (real_size > kMaxIntegrityText) {
    found.readable = false;
    return found;
  }
  const InflateResult inflated =
      InflateToString(stored.data(), InflateFormat::kZlib, real_size, found.text);
  // Running out of memory says nothing about the patch, so it is thrown rather than reported as
  // corrupt data.
  if (inflated.status == InflateStatus::kNoMemory) throw std::bad_alloc();
  found.readable = inflated.ok() && found.text.size() == real_size;
  return found;
}

}  // namespace

// The last '=' separates name and value, so a name may contain one: "a=b.txt=0x1F" gives the name
// "a=b.txt" and 31. Lines without '=', with an empty name or with a value ParseHex refuses are
// skipped, and the last line needs no line break.
std::vector<TIntegrityLine> ParseIntegrity(std::string_view Text) {
  std::vector<TIntegrityLine> lines;
  while (!Text.empty()) {
    const size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text = end == std::string_view::npos ? std::string_view() : Text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.rfind('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::optional<uint32_t> crc = ParseHex(line.substr(equals + 1));
    if (!crc) continue;
    lines.push_back({line.substr(0, equals), *crc});
  }
  return lines;
}

std::string IntegrityLine(std::string_view Name, uint32_t Crc) {
  return std::string(Name) + "=" + Hex(Crc) + "\r\n";
}

// The CRC is carried from chunk to chunk, so the inflated bytes need not be held together. A
// damaged stream, or one that does not yield exactly RealSize bytes, gives no value.
std::optional<uint32_t> InflatedCrc32(std::string_view Stored, uint32_t RealSize) {
  uint32_t crc = kCrc32Start;
  const InflateResult inflated =
      Inflate(Stored, InflateFormat::kZlib, RealSize, [&crc](const char* bytes, size_t size) {
        crc = Crc32(crc, bytes, size);
        return true;
      });
  if (inflated.status == InflateStatus::kNoMemory) throw std::bad_alloc();
  if (!inflated.ok() || inflated.produced != RealSize) return std::nullopt;
  return crc;
}

TIntegrityResult CheckIntegrity(TStorageVask& Patch) {
  TIntegrityResult result;
  const TStorageError before = Patch.LastError();
  const FoundText found = ReadIntegrityText(Patch);
  if (!found.present) return result;
  if (!found.readable) {
    result.Error = seDataCorrupt;
    result.Entry = kIntegrityEntry;
    result.Detail = std::string(kIntegrityEntry) + ", the integrity list, cannot be read";
    return result;
  }
  const std::vector<TIntegrityLine> lines = ParseIntegrity(found.text);
  if (lines.empty()) return result;

  // Each line holds or fails on its own: a tool may give one entry a line
  // in each convention.
  enum class State : uint8_t { kUnseen, kHolds, kFails };
  std::vector<State> states(lines.size(), State::kUnseen);
  // The keys refer to the names of the parsed lines, so lines and found.text must stay unchanged
  // while this map is in use. One name may lead to several lines.
  std::unordered_map<std::string_view, std::vector<size_t>> by_name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Name == kIntegrityEntry) {
      states[i] = State::kHolds;  // the list cannot check itself
      continue;
    }
    by_name[lines[i].Name].push_back(i);
  }
  // Shared stored bytes are inflated once: (CRC, stored size, real size) of
  // the stored bytes -> the inflated bytes' CRC.
  std::map<std::tuple<uint32_t, size_t, uint32_t>, std::optional<uint32_t>> inflated;
  Patch.ExtractAll(
      [&](std::string_view name, uint32_t size, TVaskFileFlag mode, bool, Stream& data) {
        if (mode != ftAdd) return true;
        const auto named = by_name.find(name);
        if (named == by_name.end()) return true;
        // The walk's own buffer where it has one, rather than a copy of it.
        std::string copy;
        std::string_view stored;
        if (auto* memory = dynamic_cast<MemoryStream*>(&data)) {
          stored = memory->data();
        } else if (data.ReadRest(copy)) {
          stored = copy;
        } else {
          for (const size_t i : named->second) states[i] = State::kFails;
          return true;
        }
        const uint32_t stored_crc = Crc32(stored);
        for (const size_t i : named->second) {
          // If the walk meets a name twice, a line that failed once stays failed.
          if (states[i] == State::kFails) continue;
          bool holds = lines[i].Crc == stored_crc;
          if (!holds) {
            // The real size is part of the key because InflatedCrc32 depends on it. A failed
            // inflation is kept as an empty optional, which equals no CRC, so the line fails.
            auto [cached, fresh] = inflated.try_emplace({stored_crc, stored.size(), size});
            if (fresh) cached->second = InflatedCrc32(stored, size);
            holds = cached->second == lines[i].Crc;
          }
          states[i] = holds ? State::kHolds : State::kFails;
        }
        return true;
      });
  // An error from the walk is reported ahead of the lines, since entries it did not reach would
  // look missing.
  if (Patch.LastError() != before) {
    result.Error = Patch.LastError();
    result.Detail = Patch.ErrorText();
    return result;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (states[i] == State::kHolds) continue;
    result.Entry = lines[i].Name;
    // An unseen line's name never came up in the walk as an ftAdd entry; an entry present only in
    // another mode counts as missing too.
    if (states[i] == State::kUnseen) {
      result.Error = seFileNotFound;
      result.Detail = result.Entry + " is named by the integrity list but not in the patch";
    } else {
      result.Error = seDataCorrupt;
      result.Detail =
          result.Entry + " does not match its integrity check (CRC-32 " + Hex(lines[i].Crc) + ")";
    }
    return result;
  }
  return result;
}

}  // namespace vask
