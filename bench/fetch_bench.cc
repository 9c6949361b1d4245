// Fetches one file the way the patch module does, through the fetcher: into
// a part file in the client folder, hashed while it is written, checked
// against a published SHA-256 and renamed into place. Prints the seconds of
// the timed fetch. bench/download_bench.sh runs it beside download_bench
// (the bare client) and the curl command line.
//
// With --break-at FRACTION, a first fetch is stopped once that part of the
// file has arrived (as a player closing the window, untimed); the timed
// fetch then continues it, as the next start does.
//
// Usage: fetch_bench BASE_URL NAME SHA256 CLIENT_FOLDER/ [--break-at FRACTION]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "config/embed_options.h"
#include "config/language.h"
#include "config/modular_engine.h"
#include "events/event_dispatch.h"
#include "pipeline/checksums.h"
#include "pipeline/fetcher.h"
#include "pipeline/main_worker.h"
#include "platform/fs.h"
#include "state/database.h"

namespace vask {
namespace {

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "fetch_bench: %s\n", message.c_str());
  std::exit(1);
}

// What the worker needs around it for a fetch, without running its modules.
class TFetchRun {
 public:
  TFetchRun(const std::string& base, const std::string& name, const std::string& sum,
            const std::string& client)
      : options_(Options(client)), database_(client + "state.dat") {
    ConfArchiveWriter writer;
    writer.Add("Languages/Default.ini", "[Language]\n");
    MemoryStream bytes;
    if (!writer.WriteTo(bytes)) Die("archive");
    archive_.Load(bytes);
    language_ = std::make_unique<TLanguage>(archive_, 1033);
    MemoryStream remote("[Main]\nfile_url=" + base + "\n");
    remote_ = std::make_unique<TRemoteOptions>(remote);
    remote_->Load();
    context_ = std::make_unique<TWorkerContext>(TWorkerContext{
        *options_, *language_, database_, queue_, manager_, remote_, client, client + "patcher",
        TPatcherBuild::kLinuxConsole, TChecksums::Parse(sum + "  " + name + "\n")});
    worker_ = std::make_unique<TMainWorker>(*context_, nullptr);
  }

  TMainWorker& worker() { return *worker_; }

 private:
  static std::unique_ptr<TEmbedOptions> Options(const std::string& client) {
    TModularEngine parser;
    MemoryStream text("[Config:Main]\nRootURL='http://127.0.0.1/'\n");
    if (!parser.LoadFromStream(text)) Die("options");
    return std::make_unique<TEmbedOptions>(parser, client);
  }

  std::unique_ptr<TEmbedOptions> options_;
  TConfStream archive_;
  std::unique_ptr<TLanguage> language_;
  TDatabase database_;
  TThreadQueueList queue_;
  TUIEventManager manager_;
  std::unique_ptr<TRemoteOptions> remote_;
  std::unique_ptr<TWorkerContext> context_;
  std::unique_ptr<TMainWorker> worker_;
};

}  // namespace
}  // namespace vask

int main(int argc, char** argv) {
  using namespace vask;
  if (argc != 5 && !(argc == 7 && std::string(argv[5]) == "--break-at")) {
    std::fprintf(stderr,
                 "usage: fetch_bench BASE_URL NAME SHA256 CLIENT_FOLDER/ [--break-at FRACTION]\n");
    return 2;
  }
  const std::string base = argv[1], name = argv[2], sum = argv[3], client = argv[4];
  const std::string path = client + name + ".fetched";

  if (argc == 7) {
    const double fraction = std::atof(argv[6]);
    TFetchRun run(base, name, sum, client);
    const std::unique_ptr<TFetcher> made = run.worker().NewFetcher();
    TFetcher& fetcher = *made;
    int64_t total = 0;
    fetcher.SetOnWorkBegin([&](TNetworkComponent&, int64_t count_max) { total = count_max; });
    fetcher.SetOnWork([&](TNetworkComponent&, int64_t count) {
      if (total > 0 && static_cast<double>(count) >= fraction * static_cast<double>(total)) {
        run.worker().RequestStop();
      }
    });
    if (fetcher.Fetch(name, path, name)) Die("the first fetch was not stopped");
  }

  TFetchRun run(base, name, sum, client);
  const std::unique_ptr<TFetcher> made = run.worker().NewFetcher();
  TFetcher& fetcher = *made;
  int64_t first = -1;
  int64_t last = 0;
  fetcher.SetOnWork([&](TNetworkComponent&, int64_t count) {
    if (first < 0) first = count;
    last = count;
  });
  const auto start = std::chrono::steady_clock::now();
  const bool ok = fetcher.Fetch(name, path, name);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!ok) Die("the fetch failed: " + run.worker().Status());
  std::printf("%.3f %lld %lld\n", seconds.count(), static_cast<long long>(first),
              static_cast<long long>(last));
  return 0;
}
