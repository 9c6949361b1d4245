// Arbitrary bytes as the server's patch list. Every entry kept has a number
// and a name with no blanks or line breaks at its ends; the entries written
// back out one a line read in again as the same list; and the walk from a
// stored patch number starts at the first newer entry, then follows the
// file order to the end and stays there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/patch_list.h"
#include "platform/stream.h"

namespace {

bool SameItems(const std::vector<vask::TPatchItem>& a, const std::vector<vask::TPatchItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ID != b[i].ID || a[i].FileName != b[i].FileName) return false;
  }
  return true;
}

// Walks the list from `stored` and checks each step against the entries.
void CheckWalk(const std::vector<vask::TPatchItem>& items, uint32_t stored) {
  vask::TPatchList list([stored] { return stored; });
  vask::MemoryStream text;
  for (const vask::TPatchItem& item : items) {
    const std::string line = std::to_string(item.ID) + " " + item.FileName + "\n";
    text.WriteAll(line.data(), line.size());
  }
  text.SetPosition(0);
  if (!list.Load(text)) __builtin_trap();

  size_t next = 0;
  while (next < items.size() && items[next].ID <= stored) ++next;
  std::string name = "stale";
  for (; next < items.size(); ++next) {
    if (!list.GetNext(name) || name != items[next].FileName || list.LastID() != items[next].ID) {
      __builtin_trap();
    }
  }
  for (int again = 0; again < 2; ++again) {
    if (list.GetNext(name) || !name.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vask::MemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  vask::TPatchList list([] { return 0u; });
  if (!list.Load(source) || source.Position() != source.Size()) __builtin_trap();
  const std::vector<vask::TPatchItem>& items = list.Items();

  // The shortest entry, "1 a", and a line break between entries.
  if (items.size() * 4 > size + 1) __builtin_trap();
  for (const vask::TPatchItem& item : items) {
    const std::string& name = item.FileName;
    if (item.ID == 0 || name.empty()) __builtin_trap();
    if (static_cast<unsigned char>(name.front()) <= 0x20) __builtin_trap();
    if (static_cast<unsigned char>(name.back()) <= 0x20) __builtin_trap();
    if (name.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }

  // What was read, written one entry a line, reads as the same list.
  std::string text;
  for (const vask::TPatchItem& item : items) {
    text += std::to_string(item.ID) + " " + item.FileName + "\r\n";
  }
  vask::MemoryStream written(text);
  vask::TPatchList again([] { return 0u; });
  if (!again.Load(written) || !SameItems(items, again.Items())) __builtin_trap();

  // From nothing applied, from the middle entry's number, and from the
  // highest number there is.
  CheckWalk(items, 0);
  if (!items.empty()) CheckWalk(items, items[items.size() / 2].ID);
  CheckWalk(items, UINT32_MAX);
  return 0;
}
