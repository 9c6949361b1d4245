/*
 * Turns the server's list into numbered entries and steps through them once. Load decodes the
 * whole text first, splits it into lines and keeps those with a non-zero number and a name, in
 * file order. GetNext walks these entries with fLastIndex, which stays -1 until an entry newer
 * than the current patch is found.
 */
#include "pipeline/patch_list.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/locale.h"
#include "platform/text.h"

namespace vask {
namespace {

// The list as ANSI text: a byte-order mark selects UTF-8 or UTF-16.
std::string DecodeText(std::string raw) {
  auto starts = [&raw](const char* mark, size_t n) { return raw.compare(0, n, mark, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return Utf8ToAnsi(raw.substr(3));
  const bool le = starts("\xFF\xFE", 2);
  if (le || starts("\xFE\xFF", 2)) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      // The mark decides which byte is the low one: 41 00 after FF FE and 00 41 after FE FF both
      // give U+0041. An odd last byte is dropped.
      const auto lo = static_cast<unsigned char>(raw[le ? i : i + 1]);
      const auto hi = static_cast<unsigned char>(raw[le ? i + 1 : i]);
      wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return Utf16ToAnsi(wide);
  }
  return raw;
}

// Calls `visit` with each line of `text`; CR, LF and CR LF end a line.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      visit(text);
      return;
    }
    visit(text.substr(0, end));
    // For "a", CR, LF, "b", end is 1 and next is 3, so the pair counts as one line end.
    const size_t next =
        text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
}

// Not a number (or out of the 64-bit range) reads as 0; then clamped.
uint32_t ReadID(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Trailing characters void the number: "12a" gives 0, which Load skips. 5000000000 parses and is
  // clamped to 4294967295 below.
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
  const std::string text = DecodeText(std::move(raw));
  ForEachLine(text, [this](std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    const uint32_t id = ReadID(line.substr(0, space));
    if (id == 0) return;
    std::string name = TrimBlanks(line.substr(space + 1));
    if (name.empty()) return;
    fList.push_back(TPatchItem{id, std::move(name)});
  });
  return true;
}

bool TPatchList::GetNext(std::string& FileName) {
  FileName.clear();
  if (fLastIndex < 0) {
    // The current number is read only until a starting entry is found: with 10, 11, 12 listed and
    // 11 current, that is index 2. Later calls just advance, so patches applied meanwhile do not
    // shift the position.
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
