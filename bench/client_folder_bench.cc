// What a client folder copied from Windows costs a folder patch: a patch of
// 2,000 files of 1 KiB, each replacing a file in one folder of 2,000, applied
// by TStorageManager::PatchFile
//
//  - with names in the folder's own case, against
//  - names in another case, where every file's folder and the file itself
//    are found by listing their folder;
//
// and the look at every other process's open files that a folder patch takes
// once (FilesOpenElsewhere::Take) against the look for one file
// (IsOpenInAnotherProcess), which a patch would otherwise pay per file.
// Each replaced file is pushed to the disk, as in every folder patch. The
// folders go to a temporary folder (TMPDIR or /tmp) and are removed after.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/storage_manager.h"
#include "storage/storage_vask.h"

namespace {

constexpr int kFiles = 2000;
constexpr size_t kFileBytes = 1024;

std::string Folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/vask-case-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "tex%04d.bmp", i);
  return name;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The client folder with data/texture/ holding every file, and the patch.
void Prepare(const std::string& root, bool other_case) {
  if (!vask::CreateDirectories(root + "client/data/texture")) std::abort();
  const std::string bytes(kFileBytes, 'x');
  auto writer = vask::TVaskWriter::Create(root + "patch.gpf", 48, vask::dtFile, "");
  if (!writer) std::abort();
  for (int i = 0; i < kFiles; ++i) {
    if (!vask::WriteWholeFile(root + "client/data/texture/" + FileName(i), bytes)) std::abort();
    const std::string name = "data\\texture\\" + FileName(i);
    if (!(*writer)->Add(other_case ? Upper(name) : name, std::string(kFileBytes, 'y'))) {
      std::abort();
    }
  }
  if (!(*writer)->Finish()) std::abort();
}

void BM_FolderPatch(benchmark::State& state) {
  const bool other_case = state.range(0) != 0;
  const std::string root = Folder();
  Prepare(root, other_case);
  for (auto _ : state) {
    vask::TStorageManager manager("data.grf", root + "client/");
    if (!manager.PatchFile(root + "patch.gpf")) state.SkipWithError("patch failed");
  }
  // Nothing new was made beside the existing tree.
  if (std::distance(std::filesystem::directory_iterator(root + "client/data/texture"),
                    std::filesystem::directory_iterator{}) != kFiles) {
    state.SkipWithError("files in a second tree");
  }
  state.SetLabel(other_case ? "names in another case" : "names in the folder's case");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_FolderPatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookAtEveryProcess(benchmark::State& state) {
  size_t files = 0;
  for (auto _ : state) files = vask::FilesOpenElsewhere::Take().size();
  state.counters["open files seen"] = static_cast<double>(files);
}
BENCHMARK(BM_LookAtEveryProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookForOneFile(benchmark::State& state) {
  const std::string root = Folder();
  if (!vask::WriteWholeFile(root + "free.bin", "x")) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(vask::IsOpenInAnotherProcess(root + "free.bin"));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LookForOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
