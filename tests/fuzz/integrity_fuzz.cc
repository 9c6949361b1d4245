// Feeds arbitrary text to the integrity lines of a patch ("NAME=0xHHHHHHHH"):
// the parse must agree with a second reading of the same rules, every name
// must be a piece of the text, and every line IntegrityLine writes must read
// back as its name and CRC wherever it stands in other text.
//
// Then the text becomes the data.integrity entry of a patch built here, in
// memory, with an entry for each name it gives. The low bits of a line's CRC
// choose how that entry is stored, so that the fuzzer reaches every outcome:
// bytes made to have that CRC (inflated or as stored), other bytes, a delete
// entry or no entry at all. The bits of the text's length choose the layout,
// the signature and the integrity entry's own form. Knowing what each entry
// holds, the harness knows what CheckIntegrity must answer, and checks it.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/byte_order.h"
#include "platform/stream.h"
#include "storage/patch_integrity.h"
#include "storage/storage_vask.h"

namespace {

using vask::TIntegrityLine;

// --- the lines ---------------------------------------------------------------

// A value as the header describes it, read with the standard library rather
// than the reader's own digit loop.
std::optional<uint32_t> ReferenceHex(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    value.remove_prefix(2);
  }
  if (value.size() > 8) return std::nullopt;
  uint32_t crc = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, crc, 16);
  if (error != std::errc() || stop != end) return std::nullopt;
  return crc;
}

std::vector<TIntegrityLine> ReferenceLines(std::string_view text) {
  std::vector<TIntegrityLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t equals = line.rfind('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    if (const std::optional<uint32_t> crc = ReferenceHex(line.substr(equals + 1))) {
      lines.push_back({line.substr(0, equals), *crc});
    }
  }
  return lines;
}

bool SameLines(const std::vector<TIntegrityLine>& a, const std::vector<TIntegrityLine>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TIntegrityLine& x, const TIntegrityLine& y) {
                      return x.Name == y.Name && x.Crc == y.Crc;
                    });
}

void CheckLines(std::string_view text) {
  const std::vector<TIntegrityLine> lines = vask::ParseIntegrity(text);
  const std::vector<TIntegrityLine> reference = ReferenceLines(text);
  if (lines.size() != reference.size()) __builtin_trap();
  std::string written;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view name = lines[i].Name;
    // The very bytes of the text, not a copy: the reference found them there too.
    if (name.data() != reference[i].Name.data() || name.size() != reference[i].Name.size() ||
        lines[i].Crc != reference[i].Crc) {
      __builtin_trap();
    }
    if (name.empty() || name.find('\n') != std::string_view::npos) __builtin_trap();
    written += vask::IntegrityLine(name, lines[i].Crc);
  }
  // What the reader took, written out again, reads back the same.
  if (!SameLines(vask::ParseIntegrity(written), lines)) __builtin_trap();

  // A line written for a name taken from the middle of the text, with text
  // on either side: the lines before it, it, the lines after it.
  const std::string_view before = text.substr(0, text.size() / 3);
  std::string_view name = text.substr(before.size());
  std::string_view after;
  if (const size_t end = name.find('\n'); end != std::string_view::npos) {
    after = name.substr(end + 1);
    name = name.substr(0, end);
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const std::string line = vask::IntegrityLine(name, crc);
  if (!line.ends_with("\r\n") || vask::ParseIntegrity(line).size() != (name.empty() ? 0 : 1)) {
    __builtin_trap();
  }
  std::vector<TIntegrityLine> expected = vask::ParseIntegrity(before);
  if (!name.empty()) expected.push_back({name, crc});
  const std::vector<TIntegrityLine> rest = vask::ParseIntegrity(after);
  expected.insert(expected.end(), rest.begin(), rest.end());
  const std::string joined = std::string(before) + "\n" + line + std::string(after);
  if (!SameLines(vask::ParseIntegrity(joined), expected)) __builtin_trap();
}

// --- a patch that holds the text -----------------------------------------------

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Four bytes that, put after `bytes`, make the CRC-32 of the whole `want`.
// The CRC of the result is affine in those 32 bits, and its linear part does
// not depend on `bytes`: the 32 by 32 system over GF(2) is solved once, and
// each call only applies the solution.
std::string ForgeTail(std::string_view bytes, uint32_t want) {
  const uLong start =
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  const auto with_tail = [](uLong crc, uint32_t tail) {
    std::string four;
    vask::AppendLE32(four, tail);
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(four.data()), 4));
  };
  // solution[b]: the tail that flips bit b of the CRC and no other.
  static const std::array<uint32_t, 32> solution = [&with_tail] {
    const uint32_t base = with_tail(0, 0);
    std::array<uint32_t, 32> column{};
    std::array<uint32_t, 32> tail{};
    for (uint32_t bit = 0; bit < 32; ++bit) {
      column[bit] = with_tail(0, 1u << bit) ^ base;
      tail[bit] = 1u << bit;
    }
    // Gauss-Jordan: column[b] becomes the unit vector of bit b.
    for (uint32_t bit = 0; bit < 32; ++bit) {
      uint32_t pivot = bit;
      while (pivot < 32 && (column[pivot] >> bit & 1) == 0) ++pivot;
      if (pivot == 32) __builtin_trap();  // four bytes always suffice
      std::swap(column[bit], column[pivot]);
      std::swap(tail[bit], tail[pivot]);
      for (uint32_t other = 0; other < 32; ++other) {
        if (other != bit && (column[other] >> bit & 1) != 0) {
          column[other] ^= column[bit];
          tail[other] ^= tail[bit];
        }
      }
    }
    return tail;
  }();
  const uint32_t flip = want ^ with_tail(start, 0);
  uint32_t tail = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) tail ^= solution[bit] & (0u - (flip >> bit & 1));
  std::string four;
  vask::AppendLE32(four, tail);
  if (with_tail(start, tail) != want) __builtin_trap();
  return four;
}

// A zlib stream of stored blocks: costs nothing to make, and its header
// asks for the smallest window, so inflating it costs little too.
std::string StoredZlib(std::string_view plain) {
  std::string out("\x08\x1D", 2);
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(plain.size() - at, 0xFFFF);
    out.push_back(at + n == plain.size() ? '\x01' : '\x00');
    vask::AppendLE16(out, static_cast<uint16_t>(n));
    vask::AppendLE16(out, static_cast<uint16_t>(~n));
    out.append(plain.substr(at, n));
    at += n;
  } while (at < plain.size());
  const uLong adler =
      adler32(1, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

// Really deflated, with a small window: zlib's default state is large, and
// this runs several times an input.
std::string Deflated(std::string_view plain) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY) != Z_OK) {
    __builtin_trap();
  }
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  std::string name;
  vask::TVaskFileFlag mode = vask::ftAdd;
  std::string stored;
  uint32_t real_size = 0;
  std::optional<uint32_t> plain_crc;  // when `stored` inflates to exactly real_size bytes
};

// The entry for `name`, stored as the low three bits of the first CRC a line
// gives it say; nothing for no entry.
std::optional<Entry> MakeEntry(std::string_view name, uint32_t crc, bool can_delete) {
  Entry entry;
  entry.name = name;
  std::string plain;
  switch (crc & 7) {
    case 0:  // holds over the inflated bytes
    case 7:
      plain = entry.name + ForgeTail(name, crc);
      entry.stored = (crc & 7) == 0 ? StoredZlib(plain) : Deflated(plain);
      entry.plain_crc = crc;
      break;
    case 1:  // holds over the stored bytes, which are no zlib stream (CM 0)
      entry.stored = '\0' + entry.name;
      entry.stored += ForgeTail(entry.stored, crc);
      entry.real_size = static_cast<uint32_t>(name.size());
      return entry;
    case 2:  // other bytes
      plain = entry.name;
      entry.stored = Deflated(plain);
      entry.plain_crc = Crc(plain);
      break;
    case 3:
      // Holds over the stored bytes: an empty stream with bytes after its
      // end, which inflating ignores. Entries whose line has the same CRC
      // share these bytes but claim 0 or 1 inflated bytes by the length of
      // their name, so a check that inflates shared bytes once must still
      // tell them apart.
      entry.stored = StoredZlib(plain);
      entry.stored += ForgeTail(entry.stored, crc);
      entry.real_size = static_cast<uint32_t>(name.size() & 1);
      if (entry.real_size == 0) entry.plain_crc = Crc(plain);
      return entry;
    case 4:  // inflates, but not to the size the entry claims
      plain = entry.name + ForgeTail(name, crc);
      entry.stored = StoredZlib(plain);
      entry.real_size = static_cast<uint32_t>(plain.size() + 1);
      return entry;
    case 5:
      if (!can_delete) return std::nullopt;
      entry.mode = vask::ftDelete;
      return entry;
    default: return std::nullopt;
  }
  entry.real_size = static_cast<uint32_t>(plain.size());
  return entry;
}

std::string BuildPatch(uint16_t version, vask::TVaskSignature signature, vask::TVaskDataType target,
                       const std::vector<Entry>& entries) {
  std::string bytes(
      signature == vask::TVaskSignature::kThor ? vask::kThorSignature : vask::kVaskSignature,
      vask::kVaskSignatureLength);
  bytes.push_back(static_cast<char>(target));
  vask::AppendLE32(bytes, static_cast<uint32_t>(entries.size()));
  vask::AppendLE16(bytes, version);
  if (version != vask::kVaskVersion16) {
    const std::string_view grf = target == vask::dtGRF ? "fuzz.grf" : "";
    bytes.push_back(static_cast<char>(grf.size()));
    bytes.append(grf);
  }
  if (version == vask::kVaskTableVersion) {
    const size_t fields = bytes.size();
    bytes.append(8, '\0');
    std::string table;
    for (const Entry& entry : entries) {
      table.push_back(static_cast<char>(entry.name.size()));
      table += entry.name;
      table.push_back(static_cast<char>(entry.mode));
      if (entry.mode != vask::ftAdd) continue;
      vask::AppendLE32(table, static_cast<uint32_t>(bytes.size()));
      vask::AppendLE32(table, static_cast<uint32_t>(entry.stored.size()));
      vask::AppendLE32(table, entry.real_size);
      bytes += entry.stored;
    }
    const std::string compressed = StoredZlib(table);
    std::string sizes;
    vask::AppendLE32(sizes, static_cast<uint32_t>(compressed.size()));
    vask::AppendLE32(sizes, static_cast<uint32_t>(bytes.size()));
    bytes.replace(fields, sizes.size(), sizes);
    return bytes + compressed;
  }
  for (const Entry& entry : entries) {
    if (version == vask::kVaskVersion33) bytes.push_back(static_cast<char>(entry.mode));
    if (entry.mode == vask::ftAdd) {
      vask::AppendLE32(bytes, static_cast<uint32_t>(entry.stored.size()));
      vask::AppendLE32(bytes, entry.real_size);
    }
    bytes.push_back(static_cast<char>(entry.name.size()));
    bytes += entry.name;
    if (entry.mode == vask::ftAdd) bytes += entry.stored;
  }
  return bytes;
}

void CheckPatch(std::string_view text) {
  constexpr std::array<uint16_t, 4> kVersions = {vask::kVaskTableVersion, vask::kVaskVersion33,
                                                 vask::kVaskVersion32, vask::kVaskVersion16};
  const size_t bits = text.size();
  const uint16_t version = kVersions[bits & 3];
  const auto signature =
      (bits >> 2 & 1) != 0 ? vask::TVaskSignature::kThor : vask::TVaskSignature::kVask;
  const unsigned list_form = bits >> 3 & 7;
  const bool list_first = (bits >> 6 & 1) != 0;
  const auto target = (bits >> 7 & 1) != 0 ? vask::dtGRF : vask::dtFile;
  const bool can_delete = version == vask::kVaskTableVersion || version == vask::kVaskVersion33;

  const std::vector<TIntegrityLine> lines = vask::ParseIntegrity(text);
  std::vector<Entry> entries;
  std::map<std::string_view, size_t> by_name;  // into entries, or npos for none
  for (const TIntegrityLine& line : lines) {
    if (line.Name == vask::kIntegrityEntry || line.Name.size() > vask::kVaskMaxNameLength ||
        by_name.contains(line.Name)) {
      continue;
    }
    std::optional<Entry> entry = MakeEntry(line.Name, line.Crc, can_delete);
    by_name[line.Name] = entry ? entries.size() : std::string_view::npos;
    if (entry) entries.push_back(std::move(*entry));
  }

  Entry list;
  list.name = vask::kIntegrityEntry;
  bool list_there = true;
  bool list_readable = true;
  if (list_form <= 2) {
    list.stored = StoredZlib(text);
    list.real_size = static_cast<uint32_t>(text.size());
  } else if (list_form <= 5) {
    list.stored = Deflated(text);
    list.real_size = static_cast<uint32_t>(text.size());
  } else if (list_form == 6) {
    list_readable = false;
    if ((bits >> 8 & 1) != 0) {
      list.stored = StoredZlib(text);
      list.real_size = 0xFFFFFFFF;  // beyond any list the reader takes
    } else {
      list.stored = '\0' + std::string(text);
      list.real_size = static_cast<uint32_t>(text.size());
    }
  } else {
    list_there = false;
    list.mode = vask::ftDelete;
  }
  if (list_there || can_delete) {
    entries.insert(list_first ? entries.begin() : entries.end(), std::move(list));
    for (auto& [name, index] : by_name) {
      if (list_first && index != std::string_view::npos) ++index;
    }
  }

  // What CheckIntegrity must answer: the first line that does not hold.
  vask::TStorageError error = vask::seSuccess;
  std::string concerned;
  if (list_there && !list_readable) {
    error = vask::seDataCorrupt;
    concerned = vask::kIntegrityEntry;
  }
  for (size_t i = 0; list_there && list_readable && i < lines.size(); ++i) {
    const TIntegrityLine& line = lines[i];
    if (line.Name == vask::kIntegrityEntry) continue;
    const auto found = by_name.find(line.Name);
    if (found == by_name.end() || found->second == std::string_view::npos ||
        entries[found->second].mode != vask::ftAdd) {
      error = vask::seFileNotFound;
      concerned = line.Name;
      break;
    }
    const Entry& entry = entries[found->second];
    if (Crc(entry.stored) != line.Crc && entry.plain_crc != line.Crc) {
      error = vask::seDataCorrupt;
      concerned = line.Name;
      break;
    }
  }

  // One storage for the whole run, closed after each input, as a patcher
  // reopens its patches: making one costs more than a small patch.
  static vask::TStorageVask patch;
  auto bytes =
      std::make_unique<vask::MemoryStream>(BuildPatch(version, signature, target, entries));
  if (!patch.OpenStream(std::move(bytes), "fuzz.thor")) __builtin_trap();
  const vask::TIntegrityResult result = vask::CheckIntegrity(patch);
  patch.Close();
  if (result.Error != error || result.Entry != concerned) __builtin_trap();
  if (!result.ok() && result.Detail.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLines(text);
  CheckPatch(text);
  return 0;
}
