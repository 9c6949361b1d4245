// SHA-256 alone: the throughput the fetcher can hash at, in the piece sizes
// it is fed (libcurl's 16 KiB writes, the 1 MiB reads of a kept part), and
// the cost of a short message (a kept part's name). Only Update, Finish and
// Hex are used, so the same file builds against any Sha256 of the tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/sha256.h"

namespace vask {
namespace {

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t seed = 12345;
  for (char& c : bytes) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// 64 MiB fed in pieces of range(0) bytes, then finished.
void BM_Sha256Stream(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  constexpr size_t kTotal = size_t{64} << 20;
  const std::string bytes = Bytes(piece);
  Sha256 hash;
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += piece) hash.Update(bytes);
    benchmark::DoNotOptimize(hash.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Sha256Stream)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A whole short message to hex, as a kept part's name is made.
void BM_Sha256HexOfName(benchmark::State& state) {
  const std::string name = "data/patch-012345.gpf";
  for (auto _ : state) benchmark::DoNotOptimize(Sha256::HexOf(name));
}
BENCHMARK(BM_Sha256HexOfName);

}  // namespace
}  // namespace vask

BENCHMARK_MAIN();
