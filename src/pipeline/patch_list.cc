#include "pipeline/patch_list.h"

#include <charconv>
#include <limits>

#include "platform/locale.h"
#include "platform/text.h"

namespace vask {
namespace {

// The list as ANSI text: a byte-order mark selects UTF-8 or UTF-16.
std::string DecodeText(const std::string& raw) {
  auto starts = [&raw](const char* mark, size_t n) { return raw.compare(0, n, mark, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return Utf8ToAnsi(raw.substr(3));
  const bool le = starts("\xFF\xFE", 2);
  if (le || starts("\xFE\xFF", 2)) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      const auto lo = static_cast<unsigned char>(raw[le ? i : i + 1]);
      const auto hi = static_cast<unsigned char>(raw[le ? i + 1 : i]);
      wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return Utf16ToAnsi(wide);
  }
  return raw;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string TrimControls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Not a number (or out of the 64-bit range) reads as 0; then clamped.
uint32_t ReadID(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) value = 0;
  if (value < 0) return 0;
  if (value > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

TPatchList::TPatchList(std::function<uint32_t()> CurrentPatchID)
    : fCurrentPatchID(std::move(CurrentPatchID)) {}

bool TPatchList::Load(Stream& Data) {
  std::string raw;
  Data.ReadRest(raw);
  for (const std::string& line : SplitLines(DecodeText(raw))) {
    if (line.find(' ') == std::string::npos) continue;
    std::vector<std::string> parts;
    SplitByChar(' ', line, parts, 2);
    if (parts.size() < 2) continue;
    TPatchItem item;
    item.ID = ReadID(parts[0]);
    item.FileName = TrimControls(parts[1]);
    if (item.ID == 0 || item.FileName.empty()) continue;
    fList.push_back(std::move(item));
  }
  return true;
}

bool TPatchList::GetNext(std::string& FileName) {
  FileName.clear();
  if (fLastIndex < 0) {
    const uint32_t current = fCurrentPatchID ? fCurrentPatchID() : 0;
    int found = -1;
    for (size_t i = 0; i < fList.size(); ++i) {
      if (fList[i].ID > current) {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found < 0) return false;
    fLastIndex = found;
  } else {
    if (static_cast<size_t>(fLastIndex) + 1 >= fList.size()) return false;
    ++fLastIndex;
  }
  const TPatchItem& item = fList[static_cast<size_t>(fLastIndex)];
  FileName = item.FileName;
  fLastID = item.ID;
  return true;
}

}  // namespace vask
