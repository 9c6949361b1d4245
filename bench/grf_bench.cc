// GRF archive performance, each figure beside the work it cannot beat:
//
//  - opening an archive of 400,000 entries, of version 0x200 and of 0x300,
//    against zlib alone inflating the same table from memory;
//  - merging a GRF patch of 2,000 entries of 100 KiB each into an archive of
//    1 GiB, as the storage manager does it (ExtractAll into AddRaw, then
//    Save), against a plain copy of the same bytes onto the end of the
//    archive, with and without pushing them to the disk;
//  - merging a patch of 4,000 entries of 16 KiB into a version 0x300 archive
//    whose data lies past 5 GiB (a sparse file), against a synced copy; and
//    the same into a 0x200 archive of the same entries below 4 GiB.
//
// The archives are written to a temporary folder (TMPDIR or /tmp) and pushed
// to the disk before the benchmarks run, and removed afterwards; about 1.4 GB
// of disk is needed. After each merge or copy the target is put back and
// pushed to the disk again, untimed, so that no timed iteration flushes what
// the setup or an earlier case left in the page cache.
//
// `grf_bench --write-open-archive=PATH [--version=0x300]` only writes the
// 400,000-entry archive to PATH, for timing whole processes that open it
// (bench/grf_open_bench.sh).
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
constexpr uint32_t kFarMergeEntries = 4000;
constexpr uint32_t kFarEntryBytes = 16 * 1024;
constexpr uint64_t kFarDataStart = uint64_t{5} << 30;
constexpr uint32_t kV2 = 0x200;
constexpr uint32_t kV3 = 0x300;

// The 400,000-entry archive and its table.
struct OpenCase {
  std::string archive;
  std::string compressed_table;
  uint32_t real_table_size = 0;
};

// A target archive, its size and header fields, and the patch to merge.
struct MergeCase {
  std::string target;
  int64_t target_size = 0;
  std::string target_header_fields;  // bytes 30 to 41, in both versions
  uint32_t merged_count = 0;         // entries after the merge
  std::string patch;
  int64_t patch_data_begin = 0;
  int64_t patch_data_size = 0;
};

struct Setup {
  std::string folder;
  OpenCase open_v2;
  OpenCase open_v3;
  MergeCase merge;       // 0x200, 1 GiB
  MergeCase far_merge;   // 0x300, data past 5 GiB
  MergeCase near_merge;  // the same shape in 0x200, below 4 GiB
};

Setup* setup = nullptr;

void PutLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutLe64(std::string& out, uint64_t value) {
  PutLe32(out, static_cast<uint32_t>(value));
  PutLe32(out, static_cast<uint32_t>(value >> 32));
}

// 0x300 as GRF Editor writes it: its own lead, a 64-bit table offset and the
// count as it stands.
std::string Header(uint32_t version, uint64_t table_offset, uint32_t count) {
  std::string header =
      version == kV3 ? std::string("Event Horizon\0RL", 16) : std::string("Master of Magic\0", 16);
  header.push_back('\1');
  for (char c = 2; c <= 14; ++c) header.push_back(c);
  if (version == kV3) {
    PutLe64(header, table_offset);
    PutLe32(header, count);
  } else {
    PutLe32(header, static_cast<uint32_t>(table_offset));
    PutLe32(header, 0);
    PutLe32(header, count + 7);
  }
  PutLe32(header, version);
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

void AppendRecord(std::string& table, uint32_t version, const std::string& name,
                  uint32_t compressed, uint32_t aligned, uint32_t real, uint64_t offset) {
  table += name;
  table.push_back('\0');
  PutLe32(table, compressed);
  PutLe32(table, aligned);
  PutLe32(table, real);
  table.push_back('\1');
  if (version == kV3) {
    PutLe64(table, offset);
  } else {
    PutLe32(table, static_cast<uint32_t>(offset));
  }
}

// What follows the table offset: (0x300: 4 zero bytes,) the two sizes and
// the compressed table.
std::string TableBlock(uint32_t version, const std::string& table, const std::string& packed) {
  std::string block;
  if (version == kV3) PutLe32(block, 0);
  PutLe32(block, static_cast<uint32_t>(packed.size()));
  PutLe32(block, static_cast<uint32_t>(table.size()));
  return block + packed;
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

void MakeBigTableArchive(OpenCase& c, const std::string& path, uint32_t version) {
  // One tiny stored entry that every record points at; the table is what
  // opening has to read.
  std::string data = Deflate("x", 6);
  const auto compressed = static_cast<uint32_t>(data.size());
  data.resize((data.size() + 7) / 8 * 8, '\0');
  std::string table;
  table.reserve(kOpenEntries * 68);
  for (const std::string& name : ClientNames(kOpenEntries)) {
    AppendRecord(table, version, name, compressed, static_cast<uint32_t>(data.size()), 1, 0);
  }
  c.real_table_size = static_cast<uint32_t>(table.size());
  c.compressed_table = Deflate(table, Z_DEFAULT_COMPRESSION);
  c.archive = path;
  Output out(c.archive);
  out.Write(Header(version, data.size(), kOpenEntries));
  out.Write(data);
  out.Write(TableBlock(version, table, c.compressed_table));
}

// A GRF patch of `count` entries of `entry_bytes` each, every one a real zlib
// stream of noise (stored blocks).
void MakePatch(MergeCase& m, const std::string& path, uint32_t count, uint32_t entry_bytes,
               const std::string& noise) {
  m.patch = path;
  std::string table;
  std::string body;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = (static_cast<size_t>(i) * 7919) % (noise.size() - entry_bytes);
    std::string stored = Deflate(noise.substr(at, entry_bytes - 64), Z_NO_COMPRESSION);
    stored.resize(entry_bytes, '\0');  // aligned; the stream ends before
    AppendRecord(table, kV2, "data\\patch\\" + std::to_string(i) + ".bin", entry_bytes, entry_bytes,
                 entry_bytes - 64, body.size());
    body += stored;
  }
  Output out(m.patch);
  out.Write(Header(kV2, body.size(), count));
  out.Write(body);
  out.Write(TableBlock(kV2, table, Deflate(table, Z_DEFAULT_COMPRESSION)));
  m.patch_data_begin = 46;
  m.patch_data_size = static_cast<int64_t>(body.size());
}

void NoteTarget(MergeCase& m) {
  m.target_size = static_cast<int64_t>(std::filesystem::file_size(m.target));
  auto bytes = vask::FileStream::OpenRead(m.target);
  m.target_header_fields.resize(12);
  (*bytes)->Seek(30, vask::SeekOrigin::kBegin);
  (*bytes)->ReadExact(m.target_header_fields.data(), 12);
}

// A 1 GiB archive of 100 KiB entries, and a patch of 2,000 new ones.
void MakeMergeArchives(MergeCase& m, const std::string& folder, const std::string& noise) {
  const uint32_t target_entries = static_cast<uint32_t>(kTargetBytes / kEntryBytes);
  m.target = folder + "/target.grf";
  {
    std::string table;
    Output out(m.target);
    out.Write(Header(kV2, uint64_t{target_entries} * kEntryBytes, target_entries));
    std::string block;
    for (uint32_t i = 0; i < target_entries; ++i) {
      const size_t at = (static_cast<size_t>(i) * 4099) % (noise.size() - kEntryBytes);
      block.append(noise, at, kEntryBytes);
      if (block.size() >= (8u << 20)) {
        out.Write(block);
        block.clear();
      }
      AppendRecord(table, kV2, "data\\base\\" + std::to_string(i) + ".bin", kEntryBytes,
                   kEntryBytes, 2 * kEntryBytes, uint64_t{i} * kEntryBytes);
    }
    out.Write(block);
    out.Write(TableBlock(kV2, table, Deflate(table, Z_DEFAULT_COMPRESSION)));
  }
  NoteTarget(m);
  m.merged_count = target_entries + kMergeEntries;
  MakePatch(m, folder + "/patch.grf", kMergeEntries, kEntryBytes, noise);
}

// A version 0x300 archive of 1 GiB of 100 KiB entries that lie past 5 GiB.
// The room below is held by two entries of sparse zeros, so that nothing of
// the merge finds a free gap there and all of it goes past 6 GiB. Only the
// table and the header are written, the rest of the file is a hole. The
// same entries from byte 46 in a version 0x200 archive (`far` false) are the
// control: the same merge below 4 GiB.
void MakeSparseMergeArchives(MergeCase& m, const std::string& folder, const std::string& noise,
                             bool far) {
  const uint32_t version = far ? kV3 : kV2;
  const uint32_t target_entries = static_cast<uint32_t>(kTargetBytes / kEntryBytes);
  const uint64_t start = far ? kFarDataStart : 0;
  const auto filler = static_cast<uint32_t>(kFarDataStart / 2);
  std::string table;
  if (far) {
    AppendRecord(table, kV3, "data\\filler\\low.bin", filler, filler, filler, 0);
    AppendRecord(table, kV3, "data\\filler\\high.bin", filler, filler, filler, filler);
  }
  for (uint32_t i = 0; i < target_entries; ++i) {
    AppendRecord(table, version, "data\\base\\" + std::to_string(i) + ".bin", kEntryBytes,
                 kEntryBytes, 2 * kEntryBytes, start + uint64_t{i} * kEntryBytes);
  }
  const uint32_t count = target_entries + (far ? 2 : 0);
  const uint64_t table_offset = start + uint64_t{target_entries} * kEntryBytes;
  const std::string block = TableBlock(version, table, Deflate(table, Z_DEFAULT_COMPRESSION));
  const std::string header = Header(version, table_offset, count);
  m.target = folder + (far ? "/far.grf" : "/near.grf");
  const int fd = ::open(m.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 ||
      ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(table_offset + 46)) !=
          static_cast<ssize_t>(block.size()) ||
      ::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      ::close(fd) != 0) {
    std::abort();
  }
  NoteTarget(m);
  m.merged_count = count + kFarMergeEntries;
  MakePatch(m, folder + "/sparse-patch.grf", kFarMergeEntries, kFarEntryBytes, noise);
}

// Puts the target back as it was before a merge or a copy: what was
// appended goes, the header names the original table again. Synced, so the
// next iteration's flush waits for its own writes only.
void RestoreTarget(const MergeCase& m) {
  const int fd = ::open(m.target.c_str(), O_WRONLY);
  if (fd < 0 || ::ftruncate(fd, m.target_size) != 0 ||
      ::pwrite(fd, m.target_header_fields.data(), 12, 30) != 12 || ::fdatasync(fd) != 0 ||
      ::close(fd) != 0) {
    std::abort();
  }
}

// Every file of the folder and the folder itself on the disk: otherwise the
// first synced case would also wait for the writeback of the 1 GiB target.
void SyncFolder(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    paths.push_back(entry.path().string());
  }
  paths.push_back(folder);
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
  }
}

const OpenCase& OpenCaseOf(uint32_t version) {
  return version == kV3 ? setup->open_v3 : setup->open_v2;
}

void BM_OpenArchiveOf400kEntries(benchmark::State& state, uint32_t version) {
  const OpenCase& c = OpenCaseOf(version);
  for (auto _ : state) {
    vask::TStorageGRF grf;
    if (!grf.Open(c.archive)) {
      state.SkipWithError("the archive does not open");
      break;
    }
    benchmark::DoNotOptimize(grf.Files.Count());
    state.PauseTiming();
    grf.Close();
    state.ResumeTiming();
  }
  state.counters["entries"] = kOpenEntries;
  state.counters["table_MiB"] = c.real_table_size / 1048576.0;
  state.counters["packed_MiB"] = static_cast<double>(c.compressed_table.size()) / 1048576.0;
}

void BM_ZlibInflateOfThatTable(benchmark::State& state, uint32_t version) {
  const OpenCase& c = OpenCaseOf(version);
  std::vector<uint8_t> out(c.real_table_size);
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(c.compressed_table.data()),
                   static_cast<uLong>(c.compressed_table.size())) != Z_OK) {
      state.SkipWithError("the table does not inflate");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Merge(benchmark::State& state, const MergeCase& m) {
  for (auto _ : state) {
    {
      vask::TStorageGRF source;
      vask::TStorageGRF target;
      if (!source.Open(m.patch) || !target.Open(m.target)) {
        state.SkipWithError("cannot open the archives");
        break;
      }
      source.ExtractAll(
          [&](std::string_view name, uint32_t size, vask::TVaskFileFlag, bool, vask::Stream& data) {
            if (!target.AddRaw(name, data, size)) std::abort();
            return true;
          });
      if (!target.Save() || target.FileCount() != m.merged_count) {
        state.SkipWithError("the merge failed");
        break;
      }
    }
    state.PauseTiming();
    RestoreTarget(m);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.patch_data_size);
}

// The same bytes copied from the patch onto the end of the archive.
void CopyPatchBytes(benchmark::State& state, const MergeCase& m, bool sync) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(m.patch.c_str(), O_RDONLY);
    const int out = ::open(m.target.c_str(), O_WRONLY);
    if (in < 0 || out < 0) std::abort();
    ::lseek(in, m.patch_data_begin, SEEK_SET);
    ::lseek(out, 0, SEEK_END);
    for (int64_t left = m.patch_data_size; left > 0;) {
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
    RestoreTarget(m);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.patch_data_size);
}

void BM_Merge2000EntriesInto1GiB(benchmark::State& state) { Merge(state, setup->merge); }
void BM_PlainCopyOfThoseBytesSynced(benchmark::State& state) {
  CopyPatchBytes(state, setup->merge, true);
}
void BM_PlainCopyOfThoseBytesUnsynced(benchmark::State& state) {
  CopyPatchBytes(state, setup->merge, false);
}
void BM_Merge4000EntriesIntoV3Past5GiB(benchmark::State& state) { Merge(state, setup->far_merge); }
void BM_PlainCopyOfThoseBytesPast5GiBSynced(benchmark::State& state) {
  CopyPatchBytes(state, setup->far_merge, true);
}
void BM_Merge4000EntriesIntoV2Below4GiB(benchmark::State& state) {
  Merge(state, setup->near_merge);
}
void BM_PlainCopyOfThoseBytesBelow4GiBSynced(benchmark::State& state) {
  CopyPatchBytes(state, setup->near_merge, true);
}

// A large table is hashed on a second thread while it inflates: the CPU
// column counts both threads, the time column is what a player waits.
BENCHMARK_CAPTURE(BM_OpenArchiveOf400kEntries, v0x200, kV2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ZlibInflateOfThatTable, v0x200, kV2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
BENCHMARK_CAPTURE(BM_OpenArchiveOf400kEntries, v0x300, kV3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ZlibInflateOfThatTable, v0x300, kV3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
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
BENCHMARK(BM_Merge4000EntriesIntoV3Past5GiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_PlainCopyOfThoseBytesPast5GiBSynced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_Merge4000EntriesIntoV2Below4GiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_PlainCopyOfThoseBytesBelow4GiBSynced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kWriteOnly = "--write-open-archive=";
  if ((argc == 2 || argc == 3) && std::string_view(argv[1]).starts_with(kWriteOnly)) {
    uint32_t version = kV2;
    if (argc == 3) {
      if (std::string_view(argv[2]) != "--version=0x300") return 2;
      version = kV3;
    }
    OpenCase c;
    MakeBigTableArchive(c, std::string(std::string_view(argv[1]).substr(kWriteOnly.size())),
                        version);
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
  MakeBigTableArchive(s.open_v2, s.folder + "/table400k.grf", kV2);
  MakeBigTableArchive(s.open_v3, s.folder + "/table400k-v3.grf", kV3);
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  MakeMergeArchives(s.merge, s.folder, noise);
  MakeSparseMergeArchives(s.far_merge, s.folder, noise, true);
  MakeSparseMergeArchives(s.near_merge, s.folder, noise, false);
  SyncFolder(s.folder);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(s.folder, ignored);
  return 0;
}
