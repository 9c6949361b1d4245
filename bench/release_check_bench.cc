// What taking a release of 10,000 files costs before any download: the
// signed checksum file's signature and trusted comment (CheckRelease), the
// parse of its lines (TChecksums::Parse), and both as the patcher does them.
// The file is sha256sum's layout; it is signed once, outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/checksums.h"
#include "platform/sha256.h"
#include "release/release_check.h"
#include "release/signing.h"

namespace vask {
namespace {

// Three benchmarks measure the check, the parse, and the two in sequence on one shared in-memory
// release. Each fetches that release before its timed loop, runs Check, Parse or both once per
// iteration, and ends with Count, so their rates can be compared directly. A failed step is
// reported through SkipWithError, while a failure to build the release ends the process.
constexpr int kLines = 10000;

struct Release {
  std::string file;
  std::string signature;
  std::vector<TMinisignKey> keys;
  std::chrono::sys_seconds now{};
};

// The static is filled by the lambda on the first call, and later calls return the same object, so
// key generation and signing happen once per process.
const Release& SignedRelease() {
  static const Release release = [] {
    Release made;
    char name[32];
    for (int i = 0; i < kLines; ++i) {
      std::snprintf(name, sizeof name, "data/patch-%06d.gpf", i);
      // The digest is taken from the name, not from file contents, so no files are needed and each
      // line still differs.
      made.file += ChecksumLine(Sha256::HexOf(name), name);
    }
    Result<TMinisignSecretKey> key = GenerateMinisignKey();
    if (!key.ok()) {
      std::fprintf(stderr, "release_check_bench: %s\n", key.message().c_str());
      std::exit(1);
    }
    Result<std::string> signature =
        SignMinisign(made.file, *key, "seq=7 expires=2100-01-01T00:00:00Z");
    if (!signature.ok()) {
      std::fprintf(stderr, "release_check_bench: %s\n", signature.message().c_str());
      std::exit(1);
    }
    made.signature = *signature;
    made.keys = {key->Public()};
    // Floored because the field holds whole seconds; read once, so every iteration checks against
    // the same time.
    made.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return made;
  }();
  return release;
}

void Check(benchmark::State& state, const Release& release) {
  const TReleaseVerdict verdict =
      CheckRelease(release.file, release.signature, release.keys, release.now, 6);
  if (!verdict.ok()) state.SkipWithError(verdict.Reason.c_str());
}

void Parse(benchmark::State& state, const Release& release) {
  const TChecksums sums = TChecksums::Parse(release.file);
  if (sums.size() != kLines) state.SkipWithError("not every line was read");
  benchmark::DoNotOptimize(sums);
}

void Count(benchmark::State& state, const Release& release) {
  // BM_CheckAndParse goes over the file twice per iteration, but its bytes and lines count once
  // here.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * release.file.size()));
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_CheckRelease(benchmark::State& state) {
  const Release& release = SignedRelease();
  for (auto _ : state) Check(state, release);
  Count(state, release);
}
BENCHMARK(BM_CheckRelease)->Unit(benchmark::kMicrosecond);

void BM_ParseChecksums(benchmark::State& state) {
  const Release& release = SignedRelease();
  for (auto _ : state) Parse(state, release);
  Count(state, release);
}
BENCHMARK(BM_ParseChecksums)->Unit(benchmark::kMicrosecond);

void BM_CheckAndParse(benchmark::State& state) {
  const Release& release = SignedRelease();
  for (auto _ : state) {
    Check(state, release);
    Parse(state, release);
  }
  Count(state, release);
}
BENCHMARK(BM_CheckAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vask

BENCHMARK_MAIN();
