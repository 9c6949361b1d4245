// The integrity check of a patch in process, beside what it cannot beat:
//
//   check    open the patch (as `vaskpack patch verify` does), CheckIntegrity
//   read     open the patch, every entry's stored bytes read (ExtractAll)
//   inflate  the same, and every entry inflated with zlib into a buffer
//            that is already there: the floor of a check over inflated bytes
//
// Alternates the three, RUNS times each (default 11) after one untimed run
// of each, and prints the medians of wall and CPU time.
//
//   integrity_bench PATCH [RUNS]
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "storage/patch_integrity.h"
#include "storage/storage_vask.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// As `vaskpack patch verify` opens a patch: without Open's look at which
// other programs hold the file.
void OpenPatch(const std::string& path, vask::TStorageVask& patch) {
  auto file = vask::FileStream::OpenRead(path);
  if (!file || !patch.OpenStream(std::move(file).value(), path)) std::abort();
}

// Every entry's stored bytes, to `each` with the entry's real size.
void ReadEntries(const std::string& path,
                 const std::function<void(const std::string&, uint32_t)>& each) {
  vask::TStorageVask patch;
  OpenPatch(path, patch);
  std::string stored;
  patch.ExtractAll(
      [&](std::string_view, uint32_t size, vask::TVaskFileFlag mode, bool, vask::Stream& data) {
        if (mode != vask::ftAdd) return true;
        stored.clear();
        if (!data.ReadRest(stored)) std::abort();
        each(stored, size);
        return true;
      });
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: integrity_bench PATCH [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc == 3 ? std::atoi(argv[2]) : 11;
  std::vector<unsigned char> out;
  const auto check = [&] {
    vask::TStorageVask patch;
    OpenPatch(path, patch);
    if (!vask::CheckIntegrity(patch).ok()) std::abort();
  };
  const auto read = [&] { ReadEntries(path, [](const std::string&, uint32_t) {}); };
  const auto inflate = [&] {
    ReadEntries(path, [&](const std::string& stored, uint32_t size) {
      if (out.size() < size) out.resize(size);
      uLongf length = size;
      if (size > 0 && uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(stored.data()),
                                 static_cast<uLong>(stored.size())) != Z_OK) {
        std::abort();
      }
    });
  };
  struct Case {
    const char* label;
    std::function<void()> run;
    std::vector<double> wall, cpu;
  };
  std::vector<Case> cases = {
      {"check", check, {}, {}}, {"read", read, {}, {}}, {"inflate", inflate, {}, {}}};
  for (Case& c : cases) c.run();
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[i % 2 == 0 ? k : cases.size() - 1 - k];
      const auto start = std::chrono::steady_clock::now();
      const double cpu = CpuSeconds();
      c.run();
      c.cpu.push_back((CpuSeconds() - cpu) * 1000);
      c.wall.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  for (const Case& c : cases) {
    std::printf("%-8s wall %8.2f ms   cpu %8.2f ms\n", c.label, Median(c.wall), Median(c.cpu));
  }
  return 0;
}
