#include "platform/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace vask {

std::string Deflate(std::string_view input, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw std::bad_alloc();
  // zlib counts in uInt a call: input and output go in slices of 1 GiB.
  constexpr size_t kSlice = size_t{1} << 30;
  const uLong bound = deflateBound(&z, static_cast<uLong>(std::min(input.size(), kSlice)));
  std::string out;
  try {
    out.resize(input.size() <= kSlice ? bound : input.size() + input.size() / 1000 + 64);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  size_t in_done = 0;
  size_t out_done = 0;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (out_done == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    const size_t in_now = std::min(input.size() - in_done, kSlice);
    const size_t out_now = std::min(out.size() - out_done, kSlice);
    z.next_in =
        reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + in_done));  // not const in zlib
    z.avail_in = static_cast<uInt>(in_now);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + out_done);
    z.avail_out = static_cast<uInt>(out_now);
    const bool last = in_done + in_now == input.size();
    ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in_done += in_now - z.avail_in;
    out_done += out_now - z.avail_out;
    if (ret == Z_STREAM_ERROR) break;
  }
  deflateEnd(&z);
  if (ret != Z_STREAM_END) throw std::bad_alloc();
  out.resize(out_done);
  return out;
}

}  // namespace vask
