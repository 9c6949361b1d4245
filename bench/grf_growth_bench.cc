// How much successive merges grow a GRF archive of a game client's size:
// an archive of 32,000 entries (about 590 MB: many small files, fewer
// sprites and maps, a few large models and sounds) takes 20 patches, one
// after another, each replacing the same 300 entries with data of another
// size (some larger, some smaller) and adding 20 new ones, merged as the
// storage manager merges a patch (open, AddRaw every entry, Save, close).
// After each merge it prints the archive's size and how much of it no entry
// or table refers to; after the last, what a repack (WriteCompactCopy)
// leaves. Sizes, not times, are the figures: they do not depend on the
// machine.
//
// The program also builds against storages without WriteCompactCopy, so
// that the same run can be made with an older merge; the repack line is
// then left out.
//
//   grf_growth_bench [--seed N] [--merges N]
//
// The archive goes to a temporary folder (TMPDIR or /tmp, about 1.5 GB at
// most) that is removed afterwards.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace {

using vask::MemoryStream;
using vask::TStorageGRF;

constexpr int kBaseEntries = 32000;
constexpr int kReplaced = 300;
constexpr int kAddedPerMerge = 20;
constexpr uint32_t kHeaderSize = 46;

// Stored (compressed) sizes as a client's archive holds them: most entries
// are small scripts, texts and textures, some are sprites and map files,
// a few are models, sounds and large maps.
uint32_t EntrySize(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double kind = unit(random);
  const auto between = [&](double low, double high) {
    // Even on a logarithmic scale within each class.
    return static_cast<uint32_t>(low * std::pow(high / low, unit(random)));
  };
  if (kind < 0.60) return between(300, 4096);
  if (kind < 0.90) return between(4096, 24 * 1024);
  if (kind < 0.99) return between(24 * 1024, 160 * 1024);
  return between(160 * 1024, 2 * 1024 * 1024);
}

// Bytes that stand in for compressed data: the archive does not look
// inside them.
const std::string& Filler() {
  static const std::string bytes = [] {
    std::mt19937 random(99);
    std::string out(2 * 1024 * 1024 + 64, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  }();
  return bytes;
}

bool Put(TStorageGRF& grf, const std::string& name, uint32_t size, uint32_t shift) {
  MemoryStream data(Filler().substr(shift % 64, size));
  return grf.AddRaw(name, data, size * 2);
}

struct Usage {
  uint64_t file = 0;
  uint64_t referenced = 0;  // header, live entries' room, the table block
};

Usage Measure(const std::string& path) {
  Usage usage;
  TStorageGRF grf;
  auto file = vask::FileStream::OpenRead(path);
  if (!file || !grf.OpenStream(std::move(file).value(), path)) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  usage.file = std::filesystem::file_size(path);
  usage.referenced = kHeaderSize + 8 + grf.CompressedTableSize;
  vask::THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) usage.referenced += TStorageGRF::Entry(walk.Current())->AlignedSize;
  return usage;
}

// The archive without unreferenced room, where the storage can write one.
template <class Storage>
bool RepackedSize(Storage& grf, const std::string& path, uint64_t& size) {
  if constexpr (requires(Storage & g, vask::TStorageFileStream & out) {
                  g.WriteCompactCopy(out);
                }) {
    auto file = vask::FileStream::OpenRead(path);
    if (!file || !grf.OpenStream(std::move(file).value(), path)) return false;
    const std::string copy_path = path + ".repacked";
    auto created = vask::TStorageFileStream::Open(copy_path, vask::FileAccess::kReadWrite,
                                                  vask::FileShare::kExclusive,
                                                  vask::FileCreate::kCreateAlways);
    if (!created) return false;
    std::unique_ptr<vask::TStorageFileStream> copy = std::move(created).value();
    const bool written = grf.WriteCompactCopy(*copy);
    size = static_cast<uint64_t>(copy->Size());
    copy.reset();
    std::filesystem::remove(copy_path);
    return written;
  } else {
    return false;
  }
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 1;
  int merges = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--merges") == 0) merges = std::atoi(argv[i + 1]);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/grf-growth-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  const std::string path = folder + "/data.grf";

  std::mt19937 random(seed);
  std::vector<std::string> names;
  std::vector<uint32_t> sizes;
  names.reserve(kBaseEntries);
  {
    TStorageGRF grf;
    if (!grf.Open(path)) return 1;
    for (int i = 0; i < kBaseEntries; ++i) {
      names.push_back("data\\texture\\" + std::to_string(i / 500) + "\\" + std::to_string(i) +
                      ".bmp");
      sizes.push_back(EntrySize(random));
      if (!Put(grf, names.back(), sizes.back(), static_cast<uint32_t>(i))) return 1;
    }
    if (!grf.Save()) return 1;
  }
  // The entries every patch replaces: a fixed set, drawn once.
  std::vector<int> patched(kBaseEntries);
  for (int i = 0; i < kBaseEntries; ++i) patched[static_cast<size_t>(i)] = i;
  std::shuffle(patched.begin(), patched.end(), random);
  patched.resize(kReplaced);

  const Usage base = Measure(path);
  std::printf("seed %u: %d entries, %.1f MB\n", seed, kBaseEntries, Mb(base.file));
  std::printf("%6s %12s %12s %12s %12s %12s %9s\n", "merge", "written", "file", "growth",
              "referenced", "unreferenced", "merge ms");
  for (int merge = 1; merge <= merges; ++merge) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t written = 0;  // entry data the merge brings
    {
      TStorageGRF grf;
      if (!grf.Open(path)) return 1;
      // Each version of a file is somewhat larger or smaller than its
      // usual size.
      std::uniform_real_distribution<double> factor(0.6, 1.5);
      for (const int i : patched) {
        const uint32_t size = std::max<uint32_t>(
            64, static_cast<uint32_t>(sizes[static_cast<size_t>(i)] * factor(random)));
        written += size;
        if (!Put(grf, names[static_cast<size_t>(i)], size, static_cast<uint32_t>(merge))) return 1;
      }
      for (int i = 0; i < kAddedPerMerge; ++i) {
        const uint32_t size = EntrySize(random);
        written += size;
        if (!Put(grf, "data\\new\\" + std::to_string(merge) + "\\" + std::to_string(i), size, 7)) {
          return 1;
        }
      }
      if (!grf.Save()) return 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage now = Measure(path);
    std::printf("%6d %10.1fMB %10.1fMB %10.1fMB %10.1fMB %10.1fMB %9.0f\n", merge, Mb(written),
                Mb(now.file), Mb(now.file - base.file), Mb(now.referenced),
                Mb(now.file - now.referenced), ms);
  }
  TStorageGRF grf;
  uint64_t repacked = 0;
  if (RepackedSize(grf, path, repacked)) {
    std::printf("repacked %8.1fMB\n", Mb(repacked));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
