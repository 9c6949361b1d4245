// Names the rows of a parameterised test after their `name` member, so a
// failure says which case broke.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vask::test {

struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& row) const {
    return row.param.name;
  }
};

}  // namespace vask::test
