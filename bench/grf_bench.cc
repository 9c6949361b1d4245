// GRF archive performance, each figure beside the work it cannot beat:
//
//  - opening a version 0x200 archive of 400,000 entries, against zlib alone
//    inflating the same table from memory;
//  - merging a GRF patch of 2,000 entries of 100 KiB each into an archive of
//    1 GiB, as the storage manager does it (ExtractAll into AddRaw, then
//    Save), against a plain copy of the same bytes onto the end of the
//    archive, with and without pushing them to the disk.
//
// The archives are written to a temporary folder (TMPDIR or /tmp) before the
// benchmarks run and removed afterwards; about 1.3 GB of disk is needed.
//
// `grf_bench --write-open-archive=PATH` only writes the 400,000-entry archive
// to PATH, for timing whole processes that open it (bench/grf_open_bench.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "storage/storage_grf.h"

namespace {

constexpr uint32_t kOpenEntries = 400000;
constexpr uint32_t kMergeEntries = 2000;
constexpr uint32_t kEntryBytes = 100 * 1024;
constexpr uint64_t kTargetBytes = uint64_t{1} << 30;

struct Setup {
  std::string folder;
  // The 400,000-entry archive and its table.
  std::string big_table_archive;
  std::string compressed_table;
  uint32_t real_table_size = 0;
  // The 1 GiB archive, its size and header fields, and the patch.
  std::string target;
  int64_t target_size = 0;
  std::string target_header_fields;  // bytes 30 to 41
  std::string patch;
  int64_t patch_data_begin = 0;
  int64_t patch_data_size = 0;
};

Setup* setup = nullptr;

void PutLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string Header(uint32_t table_offset, uint32_t count) {
  std::string header("Master of Magic", 15);
  header.push_back('\0');
  header.push_back('\1');
  for (char c = 2; c <= 14; ++c) header.push_back(c);
  PutLe32(header, table_offset);
  PutLe32(header, 0);
  PutLe32(header, count + 7);
  PutLe32(header, 0x200);
  return header;
}

std::string Deflate(const std::string& plain, int level) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                level) != Z_OK) {
    std::abort();
  }
  out.resize(length);
  return out;
}

void AppendRecord(std::string& table, const std::string& name, uint32_t compressed,
                  uint32_t aligned, uint32_t real, uint32_t offset) {
  table += name;
  table.push_back('\0');
  PutLe32(table, compressed);
  PutLe32(table, aligned);
  PutLe32(table, real);
  table.push_back('\1');
  PutLe32(table, offset);
}

class Output {
 public:
  explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) std::abort();
  }
  ~Output() {
    if (std::fclose(file_) != 0) std::abort();
  }
  void Write(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) std::abort();
  }

 private:
  std::FILE* file_;
};

// Names as a client archive holds them: folders in the game's code page,
// sorted as other tools write their tables (not in our bucket order).
std::vector<std::string> ClientNames(uint32_t count) {
  const std::vector<std::string> folders = {
      "data\\texture\\\xC0\xAF\xC0\xFA\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA\\item",
      "data\\texture\\\xC0\xAF\xC0\xFA\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA\\collection",
      "data\\texture\\\xC0\xAF\xC0\xFA\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA\\illust",
      "data\\texture\\effect",
      "data\\texture\\\xB9\xE8\xB0\xE6",
      "data\\sprite\\\xB8\xF3\xBD\xBA\xC5\xCD",
      "data\\sprite\\\xBE\xC6\xC0\xCC\xC5\xDB",
      "data\\sprite\\\xC0\xCE\xB0\xA3\xC1\xB7\\\xB8\xF6\xC5\xEB",
      "data\\sprite\\\xB7\xCE\xC5\xA9\xB0\xDD\\\xB8\xD3\xB8\xAE",
      "data\\model\\\xC7\xC1\xB7\xD0\xC5\xD7\xB6\xF3",
      "data\\model\\\xB3\xBB\xBA\xCE\xBC\xD2\xC7\xB0",
      "data\\wav\\effect",
      "data\\palette\\\xB8\xF6",
      "data\\luafiles514\\lua files\\datainfo",
      "data\\imf",
      "data",
  };
  const std::vector<std::string> extensions = {".bmp", ".spr", ".act", ".tga", ".rsm",
                                               ".wav", ".pal", ".lub", ".imf", ".gat"};
  const std::vector<std::string> words = {"item",  "mob",   "npc",    "eff",   "cape", "hat",
                                          "sword", "staff", "shield", "armor", "tex"};
  std::mt19937 random(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    names.push_back(folders[random() % folders.size()] + "\\" + words[random() % words.size()] +
                    "_" + std::to_string(i) + extensions[random() % extensions.size()]);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeBigTableArchive(Setup& s, const std::string& path) {
  // One tiny stored entry that every record points at; the table is what
  // opening has to read.
  std::string data = Deflate("x", 6);
  const auto compressed = static_cast<uint32_t>(data.size());
  data.resize((data.size() + 7) / 8 * 8, '\0');
  std::string table;
  table.reserve(kOpenEntries * 64);
  for (const std::string& name : ClientNames(kOpenEntries)) {
    AppendRecord(table, name, compressed, static_cast<uint32_t>(data.size()), 1, 0);
  }
  s.real_table_size = static_cast<uint32_t>(table.size());
  s.compressed_table = Deflate(table, Z_DEFAULT_COMPRESSION);
  s.big_table_archive = path;
  Output out(s.big_table_archive);
  out.Write(Header(static_cast<uint32_t>(data.size()), kOpenEntries));
  out.Write(data);
  std::string sizes;
  PutLe32(sizes, static_cast<uint32_t>(s.compressed_table.size()));
  PutLe32(sizes, s.real_table_size);
  out.Write(sizes);
  out.Write(s.compressed_table);
}

// A 1 GiB archive of 100 KiB entries, and a patch of 2,000 new ones.
void MakeMergeArchives(Setup& s) {
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  const uint32_t target_entries = static_cast<uint32_t>(kTargetBytes / kEntryBytes);
  s.target = s.folder + "/target.grf";
  {
    std::string table;
    Output out(s.target);
    out.Write(Header(target_entries * kEntryBytes, target_entries));
    std::string block;
    for (uint32_t i = 0; i < target_entries; ++i) {
      const size_t at = (static_cast<size_t>(i) * 4099) % (noise.size() - kEntryBytes);
      block.append(noise, at, kEntryBytes);
      if (block.size() >= (8u << 20)) {
        out.Write(block);
        block.clear();
      }
      AppendRecord(table, "data\\base\\" + std::to_string(i) + ".bin", kEntryBytes, kEntryBytes,
                   2 * kEntryBytes, i * kEntryBytes);
    }
    out.Write(block);
    const std::string packed = Deflate(table, Z_DEFAULT_COMPRESSION);
    std::string sizes;
    PutLe32(sizes, static_cast<uint32_t>(packed.size()));
    PutLe32(sizes, static_cast<uint32_t>(table.size()));
    out.Write(sizes);
    out.Write(packed);
  }
  s.target_size = static_cast<int64_t>(std::filesystem::file_size(s.target));
  {
    auto bytes = vask::FileStream::OpenRead(s.target);
    s.target_header_fields.resize(12);
    (*bytes)->Seek(30, vask::SeekOrigin::kBegin);
    (*bytes)->ReadExact(s.target_header_fields.data(), 12);
  }

  // Every patch entry a real zlib stream of 100 KiB of noise (stored blocks).
  s.patch = s.folder + "/patch.grf";
  std::string table;
  std::string body;
  for (uint32_t i = 0; i < kMergeEntries; ++i) {
    const size_t at = (static_cast<size_t>(i) * 7919) % (noise.size() - kEntryBytes);
    std::string stored = Deflate(noise.substr(at, kEntryBytes - 64), Z_NO_COMPRESSION);
    stored.resize(kEntryBytes, '\0');  // an aligned 100 KiB; the stream ends before
    AppendRecord(table, "data\\patch\\" + std::to_string(i) + ".bin", kEntryBytes, kEntryBytes,
                 kEntryBytes - 64, static_cast<uint32_t>(body.size()));
    body += stored;
  }
  Output out(s.patch);
  out.Write(Header(static_cast<uint32_t>(body.size()), kMergeEntries));
  out.Write(body);
  const std::string packed = Deflate(table, Z_DEFAULT_COMPRESSION);
  std::string sizes;
  PutLe32(sizes, static_cast<uint32_t>(packed.size()));
  PutLe32(sizes, static_cast<uint32_t>(table.size()));
  out.Write(sizes);
  out.Write(packed);
  s.patch_data_begin = 46;
  s.patch_data_size = static_cast<int64_t>(body.size());
}

// Puts the target back as it was before a merge or a copy: what was
// appended goes, the header names the original table again.
void RestoreTarget() {
  const int fd = ::open(setup->target.c_str(), O_WRONLY);
  if (fd < 0 || ::ftruncate(fd, setup->target_size) != 0 ||
      ::pwrite(fd, setup->target_header_fields.data(), 12, 30) != 12 || ::close(fd) != 0) {
    std::abort();
  }
}

void BM_OpenArchiveOf400kEntries(benchmark::State& state) {
  for (auto _ : state) {
    vask::TStorageGRF grf;
    if (!grf.Open(setup->big_table_archive)) {
      state.SkipWithError("the archive does not open");
      break;
    }
    benchmark::DoNotOptimize(grf.Files.Count());
    state.PauseTiming();
    grf.Close();
    state.ResumeTiming();
  }
  state.counters["entries"] = kOpenEntries;
  state.counters["table_MiB"] = setup->real_table_size / 1048576.0;
  state.counters["packed_MiB"] = static_cast<double>(setup->compressed_table.size()) / 1048576.0;
}

void BM_ZlibInflateOfThatTable(benchmark::State& state) {
  std::vector<uint8_t> out(setup->real_table_size);
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length,
                   reinterpret_cast<const Bytef*>(setup->compressed_table.data()),
                   static_cast<uLong>(setup->compressed_table.size())) != Z_OK) {
      state.SkipWithError("the table does not inflate");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Merge2000EntriesInto1GiB(benchmark::State& state) {
  for (auto _ : state) {
    {
      vask::TStorageGRF source;
      vask::TStorageGRF target;
      if (!source.Open(setup->patch) || !target.Open(setup->target)) {
        state.SkipWithError("cannot open the archives");
        break;
      }
      source.ExtractAll(
          [&](std::string_view name, uint32_t size, vask::TVaskFileFlag, bool, vask::Stream& data) {
            if (!target.AddRaw(name, data, size)) std::abort();
            return true;
          });
      if (!target.Save() || target.FileCount() != kTargetBytes / kEntryBytes + kMergeEntries) {
        state.SkipWithError("the merge failed");
        break;
      }
    }
    state.PauseTiming();
    RestoreTarget();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * setup->patch_data_size);
}

// The same bytes copied from the patch onto the end of the archive.
void CopyPatchBytes(benchmark::State& state, bool sync) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(setup->patch.c_str(), O_RDONLY);
    const int out = ::open(setup->target.c_str(), O_WRONLY);
    if (in < 0 || out < 0) std::abort();
    ::lseek(in, setup->patch_data_begin, SEEK_SET);
    ::lseek(out, 0, SEEK_END);
    for (int64_t left = setup->patch_data_size; left > 0;) {
      const auto n =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (::read(in, buffer.data(), n) != static_cast<ssize_t>(n) ||
          ::write(out, buffer.data(), n) != static_cast<ssize_t>(n)) {
        std::abort();
      }
      left -= static_cast<int64_t>(n);
    }
    if (sync && ::fdatasync(out) != 0) std::abort();
    ::close(in);
    ::close(out);
    state.PauseTiming();
    RestoreTarget();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * setup->patch_data_size);
}

void BM_PlainCopyOfThoseBytesSynced(benchmark::State& state) { CopyPatchBytes(state, true); }
void BM_PlainCopyOfThoseBytesUnsynced(benchmark::State& state) { CopyPatchBytes(state, false); }

// A large table is hashed on a second thread while it inflates: the CPU
// column counts both threads, the time column is what a player waits.
BENCHMARK(BM_OpenArchiveOf400kEntries)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ZlibInflateOfThatTable)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Merge2000EntriesInto1GiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_PlainCopyOfThoseBytesSynced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_PlainCopyOfThoseBytesUnsynced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kWriteOnly = "--write-open-archive=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kWriteOnly)) {
    Setup s;
    MakeBigTableArchive(s, std::string(std::string_view(argv[1]).substr(kWriteOnly.size())));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vask-grf-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Setup s;
  s.folder = pattern;
  setup = &s;
  std::fprintf(stderr, "writing the archives to %s ...\n", s.folder.c_str());
  MakeBigTableArchive(s, s.folder + "/table400k.grf");
  MakeMergeArchives(s);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(s.folder, ignored);
  return 0;
}
