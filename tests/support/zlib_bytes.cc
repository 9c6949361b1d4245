/*
 * Makes compressed test data with zlib, in one pass over the whole input, into a buffer sized for
 * the worst case and then cut to the bytes written. A zlib error becomes a test failure.
 */
#include "support/zlib_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vask::test {

std::string Compress(const std::string& plain) {
  // Goes in as the room available and comes out as the compressed size.
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(length);
  return out;
}

std::string Deflate(const std::string& plain, int window_bits, const char* gzip_name) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  gz_header header{};
  // The header keeps only a pointer to the name, so this copy has to live until deflate has
  // written it.
  std::string name_bytes = gzip_name != nullptr ? gzip_name : "";
  if (gzip_name != nullptr) {
    header.name = reinterpret_cast<Bytef*>(name_bytes.data());
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  }
  // Asked for after the header is set, so that the bound takes in the name.
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace vask::test
