/*
 * Turns the client manifest's text into records and back, and derives object paths from hashes.
 * Parse takes one line at a time, cuts it into fields and a name, undoes the name's escapes and
 * checks the values before it adds a record; the first bad line ends it with that line's number
 * and no manifest. Write works from sorted copies in the order Parse demands: header, patch,
 * files, then each archive followed by its entries. The two must change together, since Split,
 * UnescapeName and ParseHex read what AppendNamed and Hex produce.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "pipeline/checksums.h"
#include "storage/patch_names.h"

namespace vask {

namespace {

constexpr std::string_view kHeader = "vask-manifest 1";
constexpr size_t kHexDigits = 64;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// Decimal digits as the writer gives them: no sign, no leading zero.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t max) {
  // Twenty digits are the most a 64-bit number needs. A lone "0" passes but "007" does not, so
  // each value has one spelling.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before the multiplication, so value cannot wrap. With max 4294967295 and value
    // 429496729, a digit 5 gives the limit (4294967295 - 5) / 10 = 429496729 and passes; a 6 gives
    // 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "0x" and one to eight lower-case hex digits.
std::optional<uint32_t> ParseHex(std::string_view text, uint32_t max) {
  if (text.size() < 3 || text.size() > 10 || text.substr(0, 2) != "0x") return std::nullopt;
  uint32_t value = 0;
  for (const char c : text.substr(2)) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // The length check allows eight digits of four bits, so nothing is shifted out of the 32 bits
    // and `max` can wait until after the loop.
    value = value << 4 | digit;
  }
  if (value > max) return std::nullopt;
  return value;
}

std::string Hex(uint32_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Digits come from the low end and go in front, with zeros up to min_digits: Hex(1, 2) gives
  // "0x01", Hex(0x200, 1) gives "0x200". A min_digits of 1 keeps zero from becoming a bare "0x",
  // which ParseHex refuses.
  while (value != 0 || static_cast<int>(digits.size()) < min_digits) {
    digits.insert(digits.begin(), kDigits[value & 0xf]);
    value >>= 4;
  }
  return "0x" + digits;
}

}  // namespace

// A name must reach a file under the client folder in one spelling only.
std::string FileNameProblem(std::string_view name) {
  if (const std::string_view problem = PatchNameProblem(name, dtFile); !problem.empty()) {
    return "the name " + std::string(problem);
  }
  if (name.find('\\') != std::string_view::npos) return "the name holds a \"\\\"";
  size_t start = 0;
  while (true) {
    const size_t end = name.find('/', start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A trailing "/" is caught here too: for "data/" start becomes 5, the name's length, and the
    // last part is empty. "a//b" and "./a" would be second spellings of "a/b" and "a" that Parse's
    // duplicate check could not see.
    if (part.empty() || part == ".") return "the name has an empty or \".\" folder part";
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string EntryNameProblem(std::string_view name) {
  const std::string_view problem = PatchNameProblem(name, dtGRF);
  return problem.empty() ? std::string() : "the name " + std::string(problem);
}

namespace {

// The words of a record: `count` fields before the name, each followed by
// one blank, and the name, which is the rest of the line.
struct Fields {
  std::vector<std::string_view> fields;
  std::string_view name;
};

// Cuts at the first `count` blanks only, so a name may hold blanks: with count 1, "0x200 my
// data.grf" gives the field "0x200" and the name "my data.grf". The views point into the caller's
// text and must not outlive it.
std::optional<Fields> Split(std::string_view rest, size_t count) {
  Fields out;
  for (size_t i = 0; i < count; ++i) {
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    out.fields.push_back(rest.substr(0, blank));
    rest.remove_prefix(blank + 1);
  }
  out.name = rest;
  return out;
}

// `record` must end in the blank that Split expects before the name. The backslash in front is
// what tells Parse to undo the escapes.
void AppendNamed(std::string& text, const std::string& record, const std::string& name) {
  if (NameNeedsEscapes(name)) {
    text += "\\" + record + EscapeName(name) + "\n";
  } else {
    text += record + name + "\n";
  }
}

}  // namespace

bool IsSha256Hex(std::string_view text) {
  return text.size() == kHexDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string EntryObjectPath(std::string_view sha256) {
  // Checked before the hash is cut, so both substr calls stay in range and no separator can enter
  // the path. A hash that starts "ab12" lies under objects/ab/12/; anything that is no hash gives
  // an empty path, which FileObjectPath passes on without ".z".
  if (!IsSha256Hex(sha256)) return {};
  std::string path = "objects/";
  path.append(sha256.substr(0, 2)).append("/").append(sha256.substr(2, 2)).append("/");
  path.append(sha256);
  return path;
}

std::string FileObjectPath(std::string_view sha256) {
  std::string path = EntryObjectPath(sha256);
  if (!path.empty()) path += ".z";
  return path;
}

Result<TClientManifest> TClientManifest::Parse(std::string_view text) {
  TClientManifest manifest;
  // Files and archives share the client folder's names.
  std::unordered_set<std::string> folder_names;
  std::unordered_set<std::string> entry_names;  // of the last archive
  size_t number = 0;
  bool records = false;  // a file or grf record seen
  const auto refuse = [&number](const std::string& why) {
    return Status::Error("line " + std::to_string(number) + ": " + why);
  };
  if (text.empty()) return Status::Error("line 1: empty, not a client manifest");
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return refuse("no line end (the file is cut short?)");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // A name that itself ends in a carriage return loses nothing here, as the writer spells it as
    // a backslash and an "r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1) {
      if (line != kHeader) return refuse("not a client manifest (no \"vask-manifest 1\" line)");
      continue;
    }
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    const size_t blank = line.find(' ');
    // Without a blank in the line, kind is the whole line and rest is empty, so a bare "file" is
    // refused for its missing fields.
    const std::string_view kind = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    size_t field_count = 0;
    if (kind == "file") {
      field_count = 2;
    } else if (kind == "grf") {
      field_count = 1;
    } else if (kind == "entry") {
      field_count = 4;
    } else if (kind == "patch") {
      if (escaped) return refuse("a \"\\\" before a record without a name");
      if (manifest.Patch || records)
        return refuse("a second patch record, or one after other records");
      const std::optional<uint64_t> patch = ParseDecimal(rest, kMax32);
      if (!patch) return refuse("the patch number is not a decimal number up to 4294967295");
      manifest.Patch = static_cast<uint32_t>(*patch);
      continue;
    } else if (line.empty()) {
      return refuse("an empty line");
    } else {
      return refuse("an unknown record \"" + std::string(kind.substr(0, 20)) + "\"");
    }
    const std::optional<Fields> split = Split(rest, field_count);
    if (!split) return refuse("the " + std::string(kind) + " record has too few fields");
    // Decoded before the checks, so that the name rules and the duplicate sets see the real
    // characters instead of their escapes.
    std::optional<std::string> name =
        escaped ? UnescapeName(split->name) : std::string(split->name);
    if (!name) return refuse("a bad escape in the name");
    const std::vector<std::string_view>& f = split->fields;
    records = true;
    if (kind == "file") {
      const std::optional<uint64_t> size = ParseDecimal(f[0], std::numeric_limits<uint64_t>::max());
      if (!size) return refuse("the size is not a decimal number");
      if (!IsSha256Hex(f[1])) return refuse("the SHA-256 is not 64 lower-case hex digits");
      if (const std::string problem = FileNameProblem(*name); !problem.empty()) {
        return refuse(problem);
      }
      if (!folder_names.insert(*name).second) return refuse("a duplicate file or archive name");
      manifest.Files.push_back({std::move(*name), *size, std::string(f[1])});
    } else if (kind == "grf") {
      const std::optional<uint32_t> version = ParseHex(f[0], std::numeric_limits<uint32_t>::max());
      if (!version) return refuse("the version is not 0x and lower-case hex digits");
      if (const std::string problem = FileNameProblem(*name); !problem.empty()) {
        return refuse(problem);
      }
      if (!folder_names.insert(*name).second) return refuse("a duplicate file or archive name");
      manifest.Archives.push_back({std::move(*name), *version, {}});
      // Entry names must differ only within one archive; without this, an entry that two archives
      // share would be refused.
      entry_names.clear();
    } else {
      // Also guards the back() below, which needs an archive to add to.
      if (manifest.Archives.empty()) return refuse("an entry before any grf record");
      const std::optional<uint32_t> flags = ParseHex(f[0], 0xff);
      if (!flags) return refuse("the flags are not 0x and up to two lower-case hex digits");
      const std::optional<uint64_t> real = ParseDecimal(f[1], kMax32);
      const std::optional<uint64_t> stored = ParseDecimal(f[2], kMax32);
      if (!real || !stored) return refuse("a size is not a decimal number up to 4294967295");
      if (!IsSha256Hex(f[3])) return refuse("the SHA-256 is not 64 lower-case hex digits");
      if (const std::string problem = EntryNameProblem(*name); !problem.empty()) {
        return refuse(problem);
      }
      if (!entry_names.insert(*name).second) return refuse("a duplicate entry name in its archive");
      manifest.Archives.back().Entries.push_back(
          {std::move(*name), *flags, static_cast<uint32_t>(*real), static_cast<uint32_t>(*stored),
           std::string(f[3])});
    }
  }
  return manifest;
}

std::string TClientManifest::Write() const {
  const auto by_name = [](const auto& a, const auto& b) { return a.Name < b.Name; };
  std::vector<TManifestFile> files = Files;
  std::sort(files.begin(), files.end(), by_name);
  std::vector<TManifestArchive> archives = Archives;
  std::sort(archives.begin(), archives.end(), by_name);
  std::string text(kHeader);
  text += "\n";
  if (Patch) text += "patch " + std::to_string(*Patch) + "\n";
  for (const TManifestFile& file : files) {
    AppendNamed(text, "file " + std::to_string(file.Size) + " " + file.Sha256 + " ", file.Name);
  }
  // Each archive's entries must directly follow its grf line, because Parse gives an entry to the
  // last archive added.
  for (TManifestArchive& archive : archives) {
    AppendNamed(text, "grf " + Hex(archive.Version, 1) + " ", archive.Name);
    std::sort(archive.Entries.begin(), archive.Entries.end(), by_name);
    for (const TManifestEntry& entry : archive.Entries) {
      AppendNamed(text,
                  "entry " + Hex(entry.Flags, 2) + " " + std::to_string(entry.RealSize) + " " +
                      std::to_string(entry.StoredSize) + " " + entry.Sha256 + " ",
                  entry.Name);
    }
  }
  return text;
}

}  // namespace vask
