// What differs between two maps of names to contents (files of a folder,
// entries of an archive), a few names of each kind, for test messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vask::test {

template <class Map>
std::string Differences(const Map& got, const Map& want) {
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::vector<std::string> changed;
  for (const auto& [name, value] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      missing.push_back(name);
    } else if (!(found->second == value)) {
      changed.push_back(name);
    }
  }
  for (const auto& entry : got) {
    if (!want.contains(entry.first)) extra.push_back(entry.first);
  }
  std::string text;
  for (const auto& [what, names] :
       {std::pair{"missing", &missing}, {"extra", &extra}, {"different", &changed}}) {
    if (names->empty()) continue;
    text += std::string(" ") + what + " (" + std::to_string(names->size()) + "):";
    for (size_t i = 0; i < names->size() && i < 5; ++i) text += " " + (*names)[i];
  }
  return text;
}

}  // namespace vask::test
