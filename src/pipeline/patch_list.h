// The server's patch list: one line per patch, "<number> <file name>". The
// list hands out, in file order, the patches from the first one newer than
// the client's current patch number on.
//
// Ownership: the list owns its entries; the main worker owns the list. The
// current patch number is read through the function given at construction,
// on the thread that calls GetNext. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace vask {

struct TPatchItem {
  uint32_t ID = 0;
  std::string FileName;
};

class TPatchList {
 public:
  // `CurrentPatchID` gives the number of the last patch applied (the main
  // worker's PatchID).
  explicit TPatchList(std::function<uint32_t()> CurrentPatchID);
  TPatchList(const TPatchList&) = delete;
  TPatchList& operator=(const TPatchList&) = delete;

  // Reads the rest of `Data` and appends an entry for every qualifying line.
  // Lines that do not qualify are skipped; always true.
  bool Load(Stream& Data);
  // The next patch to fetch; false when there is none. On true, LastID()
  // is the number of the entry returned.
  bool GetNext(std::string& FileName);

  uint32_t LastID() const { return fLastID; }
  const std::vector<TPatchItem>& Items() const { return fList; }

 private:
  std::function<uint32_t()> fCurrentPatchID;
  std::vector<TPatchItem> fList;
  int fLastIndex = -1;
  uint32_t fLastID = 0;
};

}  // namespace vask
