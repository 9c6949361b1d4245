// The floor for opening a version 0x200 or 0x300 GRF archive as a whole
// process: read the header and the compressed table, inflate it, nothing
// else. Prints the table's inflated size. bench/grf_open_bench.sh times it
// beside `vaskpack grf cat`.
#include <sys/types.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const unsigned char* p) { return Le32(p) | uint64_t{Le32(p + 4)} << 32; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: table_inflate ARCHIVE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  unsigned char header[46];
  unsigned char sizes[8];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return 1;
  // 0x300: a 64-bit table offset, and 4 zero bytes before the sizes.
  const bool v3 = Le32(header + 42) == 0x300;
  const uint64_t table = (v3 ? Le64(header + 30) + 4 : Le32(header + 30)) + 46;
  if (fseeko(file, static_cast<off_t>(table), SEEK_SET) != 0 ||
      std::fread(sizes, 1, sizeof sizes, file) != sizeof sizes) {
    return 1;
  }
  std::vector<unsigned char> packed(Le32(sizes));
  std::vector<unsigned char> inflated(Le32(sizes + 4));
  if (std::fread(packed.data(), 1, packed.size(), file) != packed.size()) return 1;
  std::fclose(file);
  uLongf length = static_cast<uLongf>(inflated.size());
  if (uncompress(inflated.data(), &length, packed.data(), static_cast<uLong>(packed.size())) !=
      Z_OK) {
    return 1;
  }
  std::printf("%lu\n", static_cast<unsigned long>(length));
  return 0;
}
