// What a GRF archive holds, read back as a fresh reader would, for tests
// that check what was written into one.
#pragma once

#include <map>
#include <string>

namespace vask::test {

// Entry name -> plain bytes of every live file entry. Records a gtest
// failure when the archive or an entry cannot be read.
using GrfContents = std::map<std::string, std::string>;
GrfContents ReadGrf(const std::string& path);

}  // namespace vask::test
