#include "support/zlib_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vask::test {

std::string Compress(const std::string& plain) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(length);
  return out;
}

}  // namespace vask::test
