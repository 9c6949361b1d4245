// Applying a patch archive, each figure beside the plain copy it cannot
// beat, in the same run:
//
//  - a 200 MiB patch archive (version 48, 2,000 entries of 100 KiB of
//    incompressible bytes) applied by TStorageManager::PatchFile into a GRF
//    archive, against copying the patch's bytes onto the end of one file and
//    pushing them to the disk;
//  - the same patch applied into a client folder (every entry inflated into
//    its own file, each pushed to the disk before it replaces the old one),
//    against copying the 2,000 source files into a fresh folder tree, each
//    pushed to the disk;
//  - a second patch of 12 entries of 16 MiB applied both ways, to show that
//    memory follows the largest entry rather than the patch.
//
// Every repetition of every case runs in a fresh child process, so its peak
// resident memory (VmHWM of the child, read at its end) is the case's alone;
// an idle child gives the process's own floor. The repetitions are
// interleaved: each round runs every case once, so a change in the machine's
// load over the run reaches the compared cases alike rather than one case's
// block of repetitions; every other round runs the list backwards, so the
// two cases of a compared pair take turns going first. Targets are prepared
// outside the timed part. The files go to a temporary folder
// (TMPDIR or /tmp, about 1.2 GB) that is removed afterwards; the patch and
// the source files are in the page cache when the cases run.
//
//   patch_bench [--repetitions N]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/storage_grf.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

constexpr uint32_t kEntries = 2000;
constexpr uint32_t kEntryBytes = 100 * 1024;
constexpr size_t kCopyBlock = 1024 * 1024;
// A second patch of a few large entries shows that memory follows the
// largest entry.
constexpr uint32_t kBigEntries = 12;
constexpr uint32_t kBigEntryBytes = 16 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "patch_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string EntryName(uint32_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "data\\texture\\set%02u\\item%04u.bmp", i / 100, i);
  return name;
}

std::string NativeEntryPath(const std::string& root, uint32_t i) {
  std::string name = EntryName(i);
  std::replace(name.begin(), name.end(), '\\', '/');
  return root + "/" + name;
}

void FillRandom(std::string& bytes, std::mt19937_64& random) {
  for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + k, &word, 8);
  }
}

// `name`-folder.vpf: the patch `name`-grf.vpf with its target type changed.
void MakeFolderTwin(const std::string& dir, const std::string& name) {
  if (!vask::CopyFile(dir + "/" + name + "-grf.vpf", dir + "/" + name + "-folder.vpf", true)) {
    Die("cannot copy the patch");
  }
  auto folder =
      vask::FileStream::Open(dir + "/" + name + "-folder.vpf", vask::FileAccess::kReadWrite,
                             vask::FileShare::kExclusive, vask::FileCreate::kOpenExisting);
  const char type = static_cast<char>(vask::dtFile);
  if (!folder || (*folder)->Seek(24, vask::SeekOrigin::kBegin) != 24 ||
      !(*folder)->WriteAll(&type, 1)) {
    Die("cannot write the patch");
  }
}

// The source tree and the patches built from it.
void Prepare(const std::string& dir) {
  std::mt19937_64 random(2024);
  std::string bytes(kEntryBytes, '\0');
  auto writer =
      vask::TVaskWriter::Create(dir + "/patch-grf.vpf", vask::kVaskTableVersion, vask::dtGRF, "");
  if (!writer) Die(writer.message());
  for (uint32_t i = 0; i < kEntries; ++i) {
    FillRandom(bytes, random);
    const std::string path = NativeEntryPath(dir + "/source", i);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!vask::WriteWholeFile(path, bytes)) Die("cannot write " + path);
    if (!(*writer)->Add(EntryName(i), bytes)) Die("cannot add to the patch");
  }
  if (!(*writer)->Finish()) Die("cannot finish the patch");
  MakeFolderTwin(dir, "patch");

  bytes.assign(kBigEntryBytes, '\0');
  auto big =
      vask::TVaskWriter::Create(dir + "/big-grf.vpf", vask::kVaskTableVersion, vask::dtGRF, "");
  if (!big) Die(big.message());
  for (uint32_t i = 0; i < kBigEntries; ++i) {
    FillRandom(bytes, random);
    if (!(*big)->Add(EntryName(i), bytes)) Die("cannot add to the patch");
  }
  if (!(*big)->Finish()) Die("cannot finish the patch");
  MakeFolderTwin(dir, "big");
}

// The peak resident memory of this process since it started the program,
// in KiB. (getrusage would also count what the parent held before the exec.)
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  Die("no VmHWM in /proc/self/status");
}

// --- the cases, each run in a child ---------------------------------------

void ApplyPatch(const std::string& dir, const std::string& patch) {
  vask::TStorageManager manager("data.grf", dir + "/client");
  if (!manager.PatchFile(dir + "/" + patch)) {
    Die(vask::ApplyErrorMessage(manager.LastError(), manager.ErrorFile()) + " " +
        manager.ErrorDetail());
  }
}

void CopyOntoOneFile(const std::string& dir, bool sync) {
  auto source = vask::FileStream::OpenRead(dir + "/patch-grf.vpf");
  auto target = vask::FileStream::Open(dir + "/client/data.grf", vask::FileAccess::kReadWrite,
                                       vask::FileShare::kRead, vask::FileCreate::kOpenAlways);
  if (!source || !target) Die("cannot open the copy's files");
  (*target)->Seek(0, vask::SeekOrigin::kEnd);
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const size_t got = (*source)->Read(block.data(), block.size());
    if (got == 0) break;
    if (!(*target)->WriteAll(block.data(), got)) Die("write failed");
  }
  if (sync && !(*target)->Flush()) Die("flush failed");
}

void CopyTree(const std::string& dir) {
  std::vector<char> block(kCopyBlock);
  for (uint32_t i = 0; i < kEntries; ++i) {
    const std::string to = NativeEntryPath(dir + "/client", i);
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    auto source = vask::FileStream::OpenRead(NativeEntryPath(dir + "/source", i));
    auto target = vask::FileStream::Create(to);
    if (!source || !target) Die("cannot open " + to);
    for (;;) {
      const size_t got = (*source)->Read(block.data(), block.size());
      if (got == 0) break;
      if (!(*target)->WriteAll(block.data(), got)) Die("write failed");
    }
    if (!(*target)->Flush()) Die("flush failed");
  }
}

int RunChild(const std::string& name, const std::string& dir, const std::string& result) {
  const Clock::time_point start = Clock::now();
  if (name == "idle") {
  } else if (name == "apply-grf") {
    ApplyPatch(dir, "patch-grf.vpf");
  } else if (name == "copy-one-file-synced") {
    CopyOntoOneFile(dir, true);
  } else if (name == "copy-one-file") {
    CopyOntoOneFile(dir, false);
  } else if (name == "apply-folder") {
    ApplyPatch(dir, "patch-folder.vpf");
  } else if (name == "apply-grf-16MiB-entries") {
    ApplyPatch(dir, "big-grf.vpf");
  } else if (name == "apply-folder-16MiB-entries") {
    ApplyPatch(dir, "big-folder.vpf");
  } else if (name == "copy-tree-synced") {
    CopyTree(dir);
  } else {
    Die("unknown case " + name);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string text = std::to_string(seconds) + " " + std::to_string(PeakKib());
  if (!vask::WriteWholeFile(result, text)) Die("cannot write " + result);
  return 0;
}

// --- the parent -------------------------------------------------------------

struct Run {
  double seconds;
  long peak_kib;
};

void FreshClient(const std::string& dir, bool with_archive) {
  std::filesystem::remove_all(dir + "/client");
  std::filesystem::create_directories(dir + "/client");
  if (with_archive) {
    vask::TStorageGRF grf;
    if (!grf.Open(dir + "/client/data.grf")) Die("cannot create the target archive");
  }
  sync();
}

Run RunCase(const std::string& self, const std::string& name, const std::string& dir) {
  const std::string result = dir + "/result";
  std::vector<std::string> words = {self, "--child", name, dir, result};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    Die("cannot start " + self);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("case " + name + " failed");
  auto text = vask::ReadWholeFile(result);
  if (!text) Die("no result for " + name);
  Run run{};
  if (std::sscanf(text->c_str(), "%lf %ld", &run.seconds, &run.peak_kib) != 2) {
    Die("bad result for " + name);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3], argv[4]);
  int repetitions = 5;
  if (argc == 3 && std::string(argv[1]) == "--repetitions") repetitions = std::atoi(argv[2]);
  if (repetitions < 1) Die("usage: patch_bench [--repetitions N]");

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/patch-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Die("mkdtemp failed");
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::printf("preparing %u entries of %u KiB in %s\n", kEntries, kEntryBytes / 1024, dir.c_str());
  std::fflush(stdout);
  Prepare(dir);
  const double patch_mib =
      static_cast<double>(std::filesystem::file_size(dir + "/patch-grf.vpf")) / (1024.0 * 1024.0);
  std::printf("patch archive: %.1f MiB, largest entry: %u KiB\n", patch_mib, kEntryBytes / 1024);

  const double big_mib =
      static_cast<double>(std::filesystem::file_size(dir + "/big-grf.vpf")) / (1024.0 * 1024.0);
  std::printf("second patch: %.1f MiB, %u entries of %u MiB\n\n", big_mib, kBigEntries,
              kBigEntryBytes / (1024 * 1024));

  struct Case {
    const char* name;
    bool archive;  // the client folder holds an empty data.grf
    bool big;      // the second patch
  };
  const Case cases[] = {{"idle", false, false},
                        {"apply-grf", true, false},
                        {"copy-one-file-synced", true, false},
                        {"copy-one-file", true, false},
                        {"apply-folder", false, false},
                        {"copy-tree-synced", false, false},
                        {"apply-grf-16MiB-entries", true, true},
                        {"apply-folder-16MiB-entries", false, true}};
  constexpr size_t kCases = std::size(cases);
  std::vector<std::vector<double>> times(kCases);
  std::vector<long> peaks(kCases, 0);
  std::printf("each round, ms, in the order of the table below:\n");
  for (int r = 0; r < repetitions; ++r) {
    for (size_t k = 0; k < kCases; ++k) {
      const size_t at = r % 2 == 0 ? k : kCases - 1 - k;
      FreshClient(dir, cases[at].archive);
      const Run run = RunCase(self, cases[at].name, dir);
      times[at].push_back(run.seconds);
      peaks[at] = std::max(peaks[at], run.peak_kib);
    }
    std::printf("round %d (%s):", r + 1, r % 2 == 0 ? "forwards" : "backwards");
    for (const std::vector<double>& case_times : times) {
      std::printf(" %.0f", case_times.back() * 1000);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\n%-28s %12s %12s %10s %14s\n", "case", "median ms", "min ms", "MiB/s",
              "peak RSS MiB");
  for (size_t at = 0; at < kCases; ++at) {
    const Case& c = cases[at];
    std::vector<double>& case_times = times[at];
    std::sort(case_times.begin(), case_times.end());
    const double median = case_times[case_times.size() / 2];
    std::printf("%-28s %12.1f %12.1f %10.0f %14.1f\n", c.name, median * 1000, case_times[0] * 1000,
                c.name == std::string("idle") ? 0.0 : (c.big ? big_mib : patch_mib) / median,
                static_cast<double>(peaks[at]) / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
