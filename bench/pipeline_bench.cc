// A run of 20 patches whose download is throttled: does applying overlap
// with downloading? Three figures from the same patches in the same run:
//
//  - download only: the 20 files fetched one after the other with the HTTP
//    client, as the patch module fetches them;
//  - apply only: the 20 downloaded files applied one after the other with
//    TStorageManager::PatchFile into a fresh client folder;
//  - the pipeline: the main worker with all its modules against the same
//    server, from the remote configuration to the last stored patch number,
//    its events carried to this thread as the console front end does.
//
// Each patch is a version 48 patch archive of 60 files of 64 KiB of
// incompressible bytes into the client folder (3.75 MiB, 20 patches 75 MiB).
// The server is tests/servers/http_server.py with --throttle; the throttle
// is chosen so that downloading and applying take times of the same order,
// which is where overlapping matters most.
//
//   pipeline_bench [--repetitions N] [--throttle BYTES_PER_SECOND]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "config/embed_options.h"
#include "config/language.h"
#include "config/modular_engine.h"
#include "events/event_dispatch.h"
#include "events/main_thread.h"
#include "pipeline/main_worker.h"
#include "pipeline/network.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "state/database.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask {
namespace {

constexpr int kPatches = 20;
constexpr int kFilesPerPatch = 60;
constexpr size_t kFileSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "pipeline_bench: %s\n", what.c_str());
  std::exit(1);
}

// The HTTP test server as a child process; it prints its port first.
class Server {
 public:
  Server(const std::string& root, long throttle) {
    int out[2];
    if (::pipe(out) != 0) Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(VASK_SOURCE_DIR) + "/tests/servers/http_server.py";
    const std::string rate = std::to_string(throttle);
    std::vector<std::string> words = {"/usr/bin/python3", script, root, "--throttle", rate};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      Die("cannot start the HTTP test server");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    if (out_ == nullptr || std::fscanf(out_, "%d", &port_) != 1) Die("the server gave no port");
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(out_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

std::string Name(int patch) { return "patch" + std::to_string(patch + 1) + ".gpf"; }

void MakePatches(const std::string& root) {
  std::mt19937_64 random(7);
  std::string bytes(kFileSize, '\0');
  for (int p = 0; p < kPatches; ++p) {
    auto writer = TVaskWriter::Create(root + Name(p), 48, dtFile, "");
    if (!writer) Die(writer.message());
    for (int f = 0; f < kFilesPerPatch; ++f) {
      for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
      }
      const std::string name = "data\\p" + std::to_string(p) + "\\f" + std::to_string(f) + ".bin";
      if (Status s = (*writer)->Add(name, bytes); !s) Die(s.message());
    }
    if (Status s = (*writer)->Finish(); !s) Die(s.message());
  }
  std::string list;
  for (int p = 0; p < kPatches; ++p) list += std::to_string(p + 1) + " " + Name(p) + "\n";
  if (!WriteWholeFile(root + "list.txt", list)) Die("cannot write the list");
}

double DownloadOnly(const std::string& url, const std::string& into) {
  const auto start = Clock::now();
  auto connection = CreateConnection(url);
  for (int p = 0; p < kPatches; ++p) {
    auto file = FileStream::Create(into + Name(p));
    if (!file || !connection->Get(url + Name(p), **file) || !(*file)->Flush()) {
      Die("download of " + Name(p) + " failed");
    }
  }
  return Seconds(start);
}

double ApplyOnly(const std::string& from, const std::string& client) {
  const auto start = Clock::now();
  TStorageManager manager("data.grf", client);
  for (int p = 0; p < kPatches; ++p) {
    if (!manager.PatchFile(from + Name(p))) Die("apply of " + Name(p) + " failed");
  }
  return Seconds(start);
}

double Pipeline(const std::string& url, const std::string& client) {
  ConfArchiveWriter writer;
  writer.Add("Languages/Default.ini", "[Language]\nLangPatchingComplete='Done'\n");
  MemoryStream archive_bytes;
  if (!writer.WriteTo(archive_bytes)) Die("archive");
  TConfStream archive;
  archive.Load(archive_bytes);
  TLanguage language(archive, 1033);
  TModularEngine parser;
  MemoryStream config("[Config:Main]\nRootURL='" + url +
                      "' RemoteConfigFile='remote.ini' DefaultGRF='data.grf'\n");
  if (!parser.LoadFromStream(config)) Die("config");
  TEmbedOptions options(parser, client);
  TDatabase database(client + "state.dat");
  TThreadQueueList queue;
  TUIEventManager manager;
  std::unique_ptr<TRemoteOptions> remote;
  bool done = false;
  bool failed = false;
  manager.RegisterEvent(
      "complete", [&](TUIEventType, PTValue, void*) { done = true; }, nullptr);
  manager.RegisterEvent(
      "failed", [&](TUIEventType, PTValue, void*) { done = failed = true; }, nullptr);
  TWorkerContext context{options,
                         language,
                         database,
                         queue,
                         manager,
                         remote,
                         client,
                         client + "patcher",
                         TPatcherBuild::kLinuxConsole};
  LoopInvoker invoker;
  TEventThread events(queue, invoker);
  events.Start();
  const auto start = Clock::now();
  TMainWorker worker(context, nullptr);
  worker.Start();
  while (!done) invoker.RunPending(std::chrono::milliseconds(5));
  const double seconds = Seconds(start);
  worker.WaitFor();
  events.Stop();
  if (failed || database.GetPatchID() != kPatches) Die("the pipeline failed: " + worker.Status());
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace vask

int main(int argc, char** argv) {
  using namespace vask;
  int repetitions = 3;
  long throttle = 40L * 1024 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--repetitions")
      repetitions = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--throttle")
      throttle = std::atol(argv[i + 1]);
    else
      Die("usage: pipeline_bench [--repetitions N] [--throttle BYTES_PER_SECOND]");
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/pipeline_bench." + std::to_string(::getpid()) + "/";
  const std::string root = base + "server/";
  CreateDirectories(root);
  MakePatches(root);
  if (!WriteWholeFile(root + "remote.ini", "[Patch]\nPatchList=list.txt\n")) Die("remote");
  Server server(root, throttle);
  // file_url needs the port, known only now.
  WriteWholeFile(root + "remote.ini",
                 "[Main]\nfile_url=" + server.Url() + "\n[Patch]\nPatchList=list.txt\n");

  std::vector<double> download, apply, pipeline;
  for (int r = 0; r < repetitions; ++r) {
    const std::string run = base + "run" + std::to_string(r) + "/";
    const std::string fetched = run + "fetched/";
    const std::string applied = run + "applied/";
    const std::string client = run + "client/";
    for (const std::string& dir : {fetched, applied, client}) CreateDirectories(dir);
    download.push_back(DownloadOnly(server.Url(), fetched));
    apply.push_back(ApplyOnly(fetched, applied));
    pipeline.push_back(Pipeline(server.Url(), client));
    std::printf("run %d: download %.2f s, apply %.2f s, pipeline %.2f s\n", r + 1, download.back(),
                apply.back(), pipeline.back());
    std::filesystem::remove_all(run);
  }
  const double d = Median(download), a = Median(apply), p = Median(pipeline);
  std::printf("medians of %d: download %.2f s, apply %.2f s, sum %.2f s, longer %.2f s\n",
              repetitions, d, a, d + a, std::max(d, a));
  std::printf("pipeline %.2f s = %.2f x the longer, %.2f x the sum\n", p, p / std::max(d, a),
              p / (d + a));
  std::filesystem::remove_all(base);
  return 0;
}
