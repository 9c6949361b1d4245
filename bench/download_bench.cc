// Downloads one URL into a file with the patcher's download client, the way
// the patch module does it (a file stream as target, progress handlers set),
// and prints "<bytes> <seconds>". bench/download_bench.sh runs it against
// nginx beside the curl command line. With --flush the file is pushed to the
// disk afterwards, as the patch module did before downloads went through the
// fetcher.
//
// Usage: download_bench URL OUTFILE [--flush]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pipeline/network.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  const bool flush = argc == 4 && std::string(argv[3]) == "--flush";
  if (argc != 3 && !flush) {
    std::fprintf(stderr, "usage: download_bench URL OUTFILE [--flush]\n");
    return 2;
  }
  const std::string url = argv[1];
  // A new file: the driver removes the previous one. (Truncating an empty
  // file would make ext4 push all of it to the disk on close, which is not
  // the client's cost.)
  auto target = vask::FileStream::Open(argv[2], vask::FileAccess::kWrite,
                                       vask::FileShare::kExclusive, vask::FileCreate::kCreateNew);
  if (!target) {
    std::fprintf(stderr, "%s\n", target.message().c_str());
    return 1;
  }
  std::unique_ptr<vask::TNetworkComponent> client = vask::CreateConnection(url);
  if (client == nullptr) {
    std::fprintf(stderr, "no client for %s\n", url.c_str());
    return 1;
  }
  // What the patch module's handlers do per notice, less the UI events.
  int64_t total = 0;
  int64_t received = 0;
  client->SetOnWorkBegin([&](vask::TNetworkComponent&, int64_t count_max) { total = count_max; });
  client->SetOnWork([&](vask::TNetworkComponent&, int64_t count) { received = count; });

  const auto start = std::chrono::steady_clock::now();
  const bool ok = client->Get(url, **target) && (!flush || (*target)->Flush());
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!ok || received != total) {
    std::fprintf(stderr, "download failed (code %d, %lld of %lld bytes)\n", client->LastErrorCode(),
                 static_cast<long long>(received), static_cast<long long>(total));
    return 1;
  }
  std::printf("%lld %.3f\n", static_cast<long long>((*target)->Size()), seconds.count());
  return 0;
}
