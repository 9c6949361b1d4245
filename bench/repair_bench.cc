// The pieces of bench/repair_bench.sh that need the project's code: a client
// of about 4 GiB to check and repair, the check itself timed in process, and
// the damage and the change the script's repair and second snapshot start
// from. A plain program with four commands:
//
//   repair_bench make CLIENT_DIR [--grf-mib N] [--files-mib N]
//     Writes a client into CLIENT_DIR (which must not exist): loose files of
//     mixed sizes (BGM, videos, programs and libraries, Lua and text files;
//     N MiB in all, default 1024) and data.grf, a version 0x200 archive of
//     N MiB of stored bytes (default 3072) in entries of the sizes a
//     client's archive holds (40 % under 4 KiB, 45 % under 64 KiB, 13 %
//     under 512 KiB, 2 % up to 4 MiB), each a zlib stream of generated
//     bytes. Most content compresses to between a half and a third, sound
//     and video not at all. Fixed seeds: the same client every time. The
//     entries are compressed on 4 threads.
//   repair_bench verify CLIENT_DIR MANIFEST [--runs N] [--split]
//     CompareClient of the client against the manifest, N times (default 1)
//     in this process. Prints "parse SECONDS" for reading and parsing the
//     manifest, then a line a run: "verify WALL CPU BYTES FILES ENTRIES
//     OBJECT_BYTES" (seconds; the bytes checked; the differing files and
//     archive entries; the bytes of the objects a repair would fetch).
//     --split adds, after each run, the loose files alone ("files ...") and
//     the archives alone ("archives ...") in the same form.
//   repair_bench damage CLIENT_DIR MANIFEST
//     Damages the client as disks and failed patches do: 1 % of the
//     archive's entries (45 % of those with one stored byte changed in
//     place, 45 % replaced by other content through a merge, 10 % deleted),
//     one byte changed in two loose files, one cut to half its size, one
//     deleted. Prints what it did and "expect OBJECTS BYTES": the objects a
//     repair must fetch and the bytes that differ (the manifest's stored
//     sizes of the damaged entries and sizes of the damaged files).
//   repair_bench change CLIENT_DIR
//     Changes the client a little, as a patch does: 0.5 % of the archive's
//     entries get new content, 200 entries are added, two loose files are
//     rewritten and one is added. Prints "changed OBJECTS BYTES": the new
//     contents (entries' stored bytes, files' sizes) a snapshot must add.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manifest/client_check.h"
#include "manifest/manifest.h"
#include "platform/deflate.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace vask {
namespace {

constexpr const char* kArchiveName = "data.grf";
constexpr uint64_t kMiB = 1024 * 1024;
constexpr unsigned kThreads = 4;
// Entries compressed together before they are written, in order.
constexpr size_t kBatch = 256;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "repair_bench: %s\n", message.c_str());
  std::exit(1);
}

// xorshift64*, seeded through splitmix64.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state_ = (z ^ (z >> 31)) | 1;
  }
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  uint64_t Below(uint64_t n) { return Next() % n; }
  // Spread evenly over the logarithm, from `low` to below `high`.
  uint64_t LogUniform(uint64_t low, uint64_t high) {
    const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    const double ratio = static_cast<double>(high) / static_cast<double>(low);
    return static_cast<uint64_t>(static_cast<double>(low) * std::pow(ratio, unit));
  }

 private:
  uint64_t state_;
};

enum class TKind {
  kNoise,  // sound, video, anything already compressed
  kImage,  // images, sprites, models, programs: random runs and repeats
  kText,   // scripts, tables, text
};

// `size` bytes of `kind` from `seed`.
std::string Content(uint64_t seed, size_t size, TKind kind) {
  TRandom random(seed);
  std::string bytes(size, '\0');
  char* out = bytes.data();
  size_t at = 0;
  switch (kind) {
    case TKind::kNoise:
      for (; at + 8 <= size; at += 8) {
        const uint64_t word = random.Next();
        std::memcpy(out + at, &word, 8);
      }
      for (; at < size; ++at) out[at] = static_cast<char>(random.Next());
      break;
    case TKind::kImage:
      // Half runs of random bytes, half repeats of what came before.
      while (at < size) {
        if (at < 64 || random.Below(2) == 0) {
          const size_t run = std::min<size_t>(size - at, 4 + random.Below(32));
          for (size_t i = 0; i < run; ++i) out[at + i] = static_cast<char>(random.Next() >> 56);
          at += run;
        } else {
          const size_t distance = 1 + random.Below(std::min<size_t>(at, 32768));
          const size_t run = std::min<size_t>(size - at, 6 + random.Below(64));
          for (size_t i = 0; i < run; ++i) out[at + i] = out[at - distance + i];
          at += run;
        }
      }
      break;
    case TKind::kText: {
      // Words of a small vocabulary, lines of a few words.
      static constexpr const char* kSyllables[] = {
          "ka", "ro", "mi", "ne", "su", "ta", "po", "li", "da", "ge", "zo", "fu", "hi", "ba",
          "we", "ny", "qu", "xe", "co", "va", "ju", "ri", "to", "sa", "me", "lo", "pe", "ki"};
      while (at < size) {
        std::string word;
        const uint64_t syllables = 1 + random.Below(4);
        for (uint64_t i = 0; i < syllables; ++i) {
          word += kSyllables[random.Below(std::size(kSyllables))];
        }
        const uint64_t end = random.Below(10);
        word += end == 0 ? "\r\n" : end == 1 ? " = " + std::to_string(random.Below(100000)) : " ";
        const size_t take = std::min(size - at, word.size());
        std::copy_n(word.data(), take, out + at);
        at += take;
      }
      break;
    }
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The archive's entries.

struct TEntryPlan {
  std::string Name;
  size_t Size = 0;
  TKind Kind = TKind::kImage;
  uint64_t Seed = 0;
};

// Folders of a client's archive, some in CP949 as the game names them.
constexpr const char* kSpriteFolders[] = {
    "data\\sprite\\\xb8\xf3\xbd\xba\xc5\xcd\\",                              // 몬스터
    "data\\sprite\\\xbe\xc6\xc0\xcc\xc5\xdb\\",                              // 아이템
    "data\\sprite\\\xbe\xc7\xbc\xbc\xbb\xe7\xb8\xae\\\xb3\xb2\\",            // 악세사리\남
    "data\\sprite\\\xc0\xce\xb0\xa3\xc1\xb7\\\xb8\xf6\xc5\xeb\\\xbf\xa9\\",  // 인간족\몸통\여
};
constexpr const char* kTextureFolders[] = {
    "data\\texture\\\xc0\xaf\xc0\xfa\xc0\xce\xc5\xcd\xc6\xe4\xc0\xcc\xbd\xba\\",  // 유저인터페이스
    "data\\texture\\\xb9\xe8\xb0\xe6\\",                                          // 배경
    "data\\texture\\effect\\",
    "data\\model\\\xc0\xcc\xc6\xe5\xc6\xae\\",  // 이펙트
};

std::string Bucket(uint64_t index) { return std::to_string(index % 97) + "\\"; }

// Entry `index` of the archive; `generation` tells the contents of one name
// in successive changes apart.
TEntryPlan EntryPlan(uint64_t index, uint64_t generation = 0) {
  TRandom random(index * 7919 + 17);
  TEntryPlan plan;
  plan.Seed = index * 1000003 + generation * 0x5851F42D4C957F2Dull + 1;
  const uint64_t size_class = random.Below(100);
  const uint64_t pick = random.Below(100);
  std::string folder;
  std::string extension;
  if (size_class < 40) {
    plan.Size = random.LogUniform(200, 4096);
    if (pick < 25) {
      folder = "data\\luafiles514\\lua files\\";
      extension = ".lub";
      plan.Kind = TKind::kText;
    } else if (pick < 50) {
      folder = "data\\";
      extension = ".txt";
      plan.Kind = TKind::kText;
    } else {
      folder = kSpriteFolders[pick % std::size(kSpriteFolders)];
      extension = ".act";
    }
  } else if (size_class < 85) {
    plan.Size = random.LogUniform(4096, 64 * 1024);
    if (pick < 15) {
      folder = "data\\wav\\";
      extension = ".wav";
      plan.Kind = TKind::kNoise;
    } else if (pick < 55) {
      folder = kSpriteFolders[pick % std::size(kSpriteFolders)];
      extension = pick % 2 ? ".spr" : ".act";
    } else {
      folder = kTextureFolders[pick % std::size(kTextureFolders)];
      extension = ".bmp";
    }
  } else if (size_class < 98) {
    plan.Size = random.LogUniform(64 * 1024, 512 * 1024);
    if (pick < 10) {
      folder = "data\\wav\\";
      extension = ".wav";
      plan.Kind = TKind::kNoise;
    } else if (pick < 50) {
      folder = kTextureFolders[pick % std::size(kTextureFolders)];
      extension = pick % 2 ? ".bmp" : ".tga";
    } else if (pick < 80) {
      folder = kSpriteFolders[pick % std::size(kSpriteFolders)];
      extension = ".spr";
    } else {
      folder = "data\\";
      extension = ".gnd";
    }
  } else {
    plan.Size = random.LogUniform(512 * 1024, 4 * kMiB);
    if (pick < 20) {
      folder = "data\\texture\\effect\\";
      extension = ".str";
      plan.Kind = TKind::kNoise;
    } else {
      folder = "data\\";
      extension = pick % 2 ? ".gat" : ".rsw";
    }
  }
  plan.Name = folder + Bucket(index) + "res" + std::to_string(index) + extension;
  return plan;
}

struct TMadeEntry {
  std::string Name;
  std::string Stored;  // a zlib stream
  uint32_t RealSize = 0;
};

// The entries of `plans`, compressed on the threads.
std::vector<TMadeEntry> MakeEntries(const std::vector<TEntryPlan>& plans) {
  std::vector<TMadeEntry> made(plans.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++) {
        const TEntryPlan& plan = plans[i];
        made[i].Name = plan.Name;
        made[i].RealSize = static_cast<uint32_t>(plan.Size);
        made[i].Stored = Deflate(Content(plan.Seed, plan.Size, plan.Kind));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return made;
}

std::string StorageProblem(const std::string& what, const TStorage& storage) {
  if (!storage.ErrorText().empty()) return storage.ErrorText();
  return what + ": " + std::string(StorageErrorName(storage.LastError()));
}

void AddEntries(TStorageGRF& grf, const std::vector<TMadeEntry>& entries, uint64_t* stored) {
  for (const TMadeEntry& entry : entries) {
    MemoryStream data(entry.Stored);
    if (!grf.AddRawFlagged(entry.Name, data, entry.RealSize, kGRFFlagFile)) {
      Die(StorageProblem(entry.Name, grf));
    }
    if (stored != nullptr) *stored += entry.Stored.size();
  }
}

// ---------------------------------------------------------------------------
// The loose files.

struct TFileGroup {
  const char* Prefix;
  const char* Suffix;
  int Count;
  uint64_t Low;
  uint64_t High;
  TKind Kind;
};

constexpr TFileGroup kFileGroups[] = {
    {"BGM/", ".mp3", 130, 1536 * 1024, 6 * kMiB, TKind::kNoise},
    {"Movie/", ".bik", 3, 40 * kMiB, 100 * kMiB, TKind::kNoise},
    {"", ".dll", 24, 128 * 1024, 12 * kMiB, TKind::kImage},
    {"Patcher/", ".exe", 4, 8 * kMiB, 32 * kMiB, TKind::kImage},
    {"fonts/", ".ttf", 6, 1 * kMiB, 16 * kMiB, TKind::kImage},
    {"System/", ".lub", 40, 4 * 1024, 4 * kMiB, TKind::kText},
    {"AI/", ".lua", 12, 1024, 32 * 1024, TKind::kText},
    {"data/", ".txt", 60, 1024, 1 * kMiB, TKind::kText},
};

struct TFilePlan {
  std::string Name;
  uint64_t Size = 0;
  TKind Kind = TKind::kText;
  uint64_t Seed = 0;
};

// The loose files, scaled to `total` bytes.
std::vector<TFilePlan> FilePlans(uint64_t total) {
  std::vector<TFilePlan> plans;
  TRandom random(4242);
  uint64_t sum = 0;
  for (const TFileGroup& group : kFileGroups) {
    for (int i = 0; i < group.Count; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d", i);
      TFilePlan plan;
      plan.Name = std::string(group.Prefix) + "res" + number + group.Suffix;
      plan.Size = random.LogUniform(group.Low, group.High);
      plan.Kind = group.Kind;
      plan.Seed = random.Next();
      sum += plan.Size;
      plans.push_back(std::move(plan));
    }
  }
  for (TFilePlan& plan : plans) {
    plan.Size = std::max<uint64_t>(
        1, static_cast<uint64_t>(static_cast<double>(plan.Size) * static_cast<double>(total) /
                                 static_cast<double>(sum)));
  }
  return plans;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  EnsureFileFolder(path);
  if (Status written = WriteWholeFile(path, bytes); !written) Die(written.message());
}

// ---------------------------------------------------------------------------
// The commands.

uint64_t ParseMiB(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 4000)
    Die("not a size: " + std::string(text));
  return value * kMiB;
}

int Make(const std::string& client, uint64_t grf_bytes, uint64_t file_bytes) {
  if (FileExists(client) || DirectoryExists(client)) Die(client + ": exists already");
  if (!CreateDirectories(client)) Die(client + ": cannot create the folder");

  uint64_t files_total = 0;
  const std::vector<TFilePlan> files = FilePlans(file_bytes);
  for (const TFilePlan& plan : files) {
    WriteFile(client + plan.Name, Content(plan.Seed, plan.Size, plan.Kind));
    files_total += plan.Size;
  }

  TStorageGRF grf;
  const std::string path = client + kArchiveName;
  if (!grf.CreateNew(path, 0x200)) Die(StorageProblem(path, grf));
  uint64_t stored = 0;
  uint64_t real = 0;
  uint64_t index = 0;
  while (stored < grf_bytes) {
    std::vector<TEntryPlan> plans;
    for (size_t i = 0; i < kBatch; ++i) plans.push_back(EntryPlan(index++));
    for (const TEntryPlan& plan : plans) real += plan.Size;
    AddEntries(grf, MakeEntries(plans), &stored);
  }
  if (!grf.Save()) Die(StorageProblem(path, grf));
  grf.Close();
  std::printf("made %zu files (%llu bytes) and %s: %llu entries, %llu stored bytes of %llu\n",
              files.size(), static_cast<unsigned long long>(files_total), kArchiveName,
              static_cast<unsigned long long>(index), static_cast<unsigned long long>(stored),
              static_cast<unsigned long long>(real));
  return 0;
}

TClientManifest ReadManifest(const std::string& path) {
  const Result<std::string> text = ReadWholeFile(path);
  if (!text) Die(text.message());
  Result<TClientManifest> manifest = TClientManifest::Parse(*text);
  if (!manifest) Die(path + ": " + manifest.message());
  return std::move(manifest).value();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One timed CompareClient, printed under `label`.
void TimedCheck(const char* label, const std::string& client, const TClientManifest& manifest) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const Result<TClientDifference> difference = CompareClient(client, manifest, TCheckHooks{});
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu_used = CpuSeconds() - cpu;
  if (!difference) Die("the check failed: " + difference.message());
  std::printf("%s %.3f %.3f %llu %zu %zu %llu\n", label, wall.count(), cpu_used,
              static_cast<unsigned long long>(BytesToCheck(manifest)), difference->Files.size(),
              difference->EntryCount, static_cast<unsigned long long>(difference->ObjectBytes));
  std::fflush(stdout);
}

int Verify(const std::string& client, const std::string& manifest_path, int runs, bool split) {
  const auto start = std::chrono::steady_clock::now();
  const TClientManifest manifest = ReadManifest(manifest_path);
  const std::chrono::duration<double> parse = std::chrono::steady_clock::now() - start;
  std::printf("parse %.3f\n", parse.count());
  TClientManifest files_only = manifest;
  files_only.Archives.clear();
  TClientManifest archives_only = manifest;
  archives_only.Files.clear();
  for (int run = 0; run < runs; ++run) {
    TimedCheck("verify", client, manifest);
    if (split) {
      TimedCheck("files", client, files_only);
      TimedCheck("archives", client, archives_only);
    }
  }
  return 0;
}

// `count` distinct numbers below `n`, chosen by `seed`.
std::vector<size_t> Choose(size_t n, size_t count, uint64_t seed) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  TRandom random(seed);
  count = std::min(count, n);
  for (size_t i = 0; i < count; ++i) std::swap(all[i], all[i + random.Below(n - i)]);
  all.resize(count);
  return all;
}

const TManifestArchive& TheArchive(const TClientManifest& manifest) {
  for (const TManifestArchive& archive : manifest.Archives) {
    if (archive.Name == kArchiveName) return archive;
  }
  Die(std::string("the manifest names no ") + kArchiveName);
}

// Reads the byte at `offset` of `file` and writes it back changed.
void FlipByte(FileStream& file, uint64_t offset) {
  char byte = 0;
  if (!file.SetPosition(static_cast<int64_t>(offset)) || !file.ReadExact(&byte, 1)) {
    Die("cannot read the byte to change");
  }
  byte = static_cast<char>(byte ^ 0x5A);
  if (!file.SetPosition(static_cast<int64_t>(offset)) || !file.WriteAll(&byte, 1)) {
    Die("cannot change the byte");
  }
}

Result<std::unique_ptr<FileStream>> OpenForChange(const std::string& path) {
  return FileStream::Open(path, FileAccess::kReadWrite, FileShare::kExclusive,
                          FileCreate::kOpenExisting);
}

// The index EntryPlan gave the entry called `name` ("...res123.ext").
uint64_t IndexOf(const std::string& name) {
  const size_t at = name.rfind("res");
  if (at == std::string::npos) Die(name + ": not an entry of ours");
  return std::strtoull(name.c_str() + at + 3, nullptr, 10);
}

int Damage(const std::string& client, const std::string& manifest_path) {
  const TClientManifest manifest = ReadManifest(manifest_path);
  const TManifestArchive& archive = TheArchive(manifest);
  const std::string path = client + kArchiveName;
  std::map<std::string, uint64_t> objects;  // the objects a repair must fetch, with their sizes

  const std::vector<size_t> chosen =
      Choose(archive.Entries.size(), archive.Entries.size() / 100, 1);
  const size_t flipped = chosen.size() * 45 / 100;
  const size_t deleted = chosen.size() / 10;
  const size_t replaced = chosen.size() - flipped - deleted;
  for (const size_t i : chosen) {
    const TManifestEntry& entry = archive.Entries[i];
    objects[ObjectPath(entry)] = entry.StoredSize;
  }

  // One stored byte changed, where the archive keeps it, its table untouched.
  std::vector<uint64_t> offsets;
  {
    auto opened = FileStream::OpenRead(path);
    if (!opened) Die(opened.message());
    TStorageGRF grf;
    if (!grf.OpenStream(std::move(opened).value(), path)) Die(StorageProblem(path, grf));
    for (size_t k = 0; k < flipped; ++k) {
      const TManifestEntry& entry = archive.Entries[chosen[k]];
      const PLeaf leaf = grf.Files.GetObject(entry.Name);
      if (leaf == nullptr) Die(entry.Name + ": not in the archive");
      offsets.push_back(TStorageGRF::Entry(leaf)->Offset + entry.StoredSize / 2);
    }
  }
  {
    auto opened = OpenForChange(path);
    if (!opened) Die(opened.message());
    for (const uint64_t offset : offsets) FlipByte(**opened, offset);
  }

  // Other content through a merge, and entries deleted.
  {
    TStorageGRF grf;
    if (!grf.Open(path)) Die(StorageProblem(path, grf));
    std::vector<TEntryPlan> plans;
    for (size_t k = flipped; k < flipped + replaced; ++k) {
      const TManifestEntry& entry = archive.Entries[chosen[k]];
      TEntryPlan plan = EntryPlan(IndexOf(entry.Name), 1000);
      plan.Name = entry.Name;
      plan.Size = plan.Size * 3 / 4 + 1;
      plans.push_back(std::move(plan));
    }
    AddEntries(grf, MakeEntries(plans), nullptr);
    for (size_t k = flipped + replaced; k < chosen.size(); ++k) {
      if (!grf.Delete(std::string_view(archive.Entries[chosen[k]].Name))) {
        Die(StorageProblem(archive.Entries[chosen[k]].Name, grf));
      }
    }
    if (!grf.Save()) Die(StorageProblem(path, grf));
  }
  uint64_t entry_bytes = 0;
  for (const auto& [object, size] : objects) entry_bytes += size;

  // Loose files: two with a byte changed, one cut short, one deleted.
  const std::vector<size_t> files = Choose(manifest.Files.size(), 4, 2);
  uint64_t file_bytes = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    const TManifestFile& file = manifest.Files[files[k]];
    const std::string file_path = client + file.Name;
    if (objects.emplace(ObjectPath(file), file.Size).second) file_bytes += file.Size;
    if (k < 2) {
      auto opened = OpenForChange(file_path);
      if (!opened) Die(opened.message());
      FlipByte(**opened, file.Size / 2);
    } else if (k == 2) {
      auto opened = OpenForChange(file_path);
      if (!opened || !(*opened)->SetSize(static_cast<int64_t>(file.Size / 2))) {
        Die(file_path + ": cannot cut it short");
      }
    } else if (!DeleteFile(file_path)) {
      Die(file_path + ": cannot delete it");
    }
    std::printf("file %s (%llu bytes): %s\n", file.Name.c_str(),
                static_cast<unsigned long long>(file.Size),
                k < 2    ? "a byte changed"
                : k == 2 ? "cut to half"
                         : "deleted");
  }
  std::printf(
      "entries %zu of %zu: %zu with a byte changed, %zu replaced, %zu deleted; "
      "%llu stored bytes\n",
      chosen.size(), archive.Entries.size(), flipped, replaced, deleted,
      static_cast<unsigned long long>(entry_bytes));
  uint64_t total = 0;
  for (const auto& [object, size] : objects) total += size;
  std::printf("expect %zu %llu\n", objects.size(), static_cast<unsigned long long>(total));
  return 0;
}

int Change(const std::string& client) {
  const std::string path = client + kArchiveName;
  TStorageGRF grf;
  if (!grf.Open(path)) Die(StorageProblem(path, grf));
  std::vector<std::string> names;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  uint64_t last = 0;
  while (walk.MoveNext()) {
    const TGRFEntry& record = *TStorageGRF::Entry(walk.Current());
    if (record.Deleted || !(record.Flags & kGRFFlagFile)) continue;
    names.emplace_back(walk.Current()->Name());
    last = std::max(last, IndexOf(names.back()));
  }
  std::sort(names.begin(), names.end());
  std::vector<TEntryPlan> plans;
  for (const size_t i : Choose(names.size(), names.size() / 200, 3)) {
    TEntryPlan plan = EntryPlan(IndexOf(names[i]), 2000);
    plan.Name = names[i];
    plans.push_back(std::move(plan));
  }
  for (uint64_t i = 1; i <= 200; ++i) plans.push_back(EntryPlan(last + i));
  uint64_t stored = 0;
  AddEntries(grf, MakeEntries(plans), &stored);
  if (!grf.Save()) Die(StorageProblem(path, grf));
  grf.Close();

  // Two files rewritten, one added.
  std::vector<TFilePlan> files = FilePlans(1024 * kMiB);
  uint64_t file_bytes = 0;
  for (const size_t i : {size_t{1}, files.size() - 1}) {
    const Result<std::string> old = ReadWholeFile(client + files[i].Name);
    if (!old) Die(old.message());
    WriteFile(client + files[i].Name, Content(files[i].Seed + 1, old->size(), files[i].Kind));
    file_bytes += old->size();
  }
  const std::string notice = Content(99, 20000, TKind::kText);
  WriteFile(client + "data/notice_new.txt", notice);
  file_bytes += notice.size();
  std::printf("changed %zu %llu\n", plans.size() + 3,
              static_cast<unsigned long long>(stored) + file_bytes);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: repair_bench make CLIENT_DIR [--grf-mib N] [--files-mib N]\n"
               "       repair_bench verify CLIENT_DIR MANIFEST [--runs N] [--split]\n"
               "       repair_bench damage CLIENT_DIR MANIFEST\n"
               "       repair_bench change CLIENT_DIR\n");
  return 2;
}

}  // namespace
}  // namespace vask

int main(int argc, char** argv) {
  using namespace vask;
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string client = WithTrailingSeparator(argv[2]);
  if (command == "make") {
    uint64_t grf_bytes = 3072 * kMiB;
    uint64_t file_bytes = 1024 * kMiB;
    for (int i = 3; i < argc; i += 2) {
      const std::string option = argv[i];
      if (i + 1 == argc) return Usage();
      if (option == "--grf-mib") {
        grf_bytes = ParseMiB(argv[i + 1]);
      } else if (option == "--files-mib") {
        file_bytes = ParseMiB(argv[i + 1]);
      } else {
        return Usage();
      }
    }
    return Make(client, grf_bytes, file_bytes);
  }
  if (command == "verify" && argc >= 4) {
    int runs = 1;
    bool split = false;
    for (int i = 4; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--runs" && i + 1 < argc) {
        runs = std::atoi(argv[++i]);
      } else if (option == "--split") {
        split = true;
      } else {
        return Usage();
      }
    }
    if (runs < 1) return Usage();
    return Verify(client, argv[3], runs, split);
  }
  if (command == "damage" && argc == 4) return Damage(client, argv[3]);
  if (command == "change" && argc == 3) return Change(client);
  return Usage();
}
