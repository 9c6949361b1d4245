/*
 * Reads and writes checksum lists in sha256sum's line format and answers whether a file's digest
 * matches the published one. Parse fills a map from decoded name to lower-case hash, which Find
 * and Admits then consult. The escape helpers serve ChecksumLine here and the client manifest as
 * well, so a change to them alters both formats.
 */
#include "pipeline/checksums.h"

namespace vask {

namespace {

constexpr size_t kHexDigits = 64;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// sha256sum's escapes in a name: "\\" and "\n" (and "\r" since coreutils 9).
std::optional<std::string> UnescapeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out.push_back(name[i]);
      continue;
    }
    // Steps onto the character after the backslash; a name that ends in a lone backslash has none
    // and is refused.
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

TChecksums TChecksums::Parse(std::string_view text) {
  TChecksums sums;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    // HASH, a blank, then " " (text mode) or "*" (binary mode), then NAME.
    if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' ||
        (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*')) {
      // A line of another form, such as a heading, is passed over and does not fail the whole
      // list.
      continue;
    }
    std::string hash(line.substr(0, kHexDigits));
    bool hex = true;
    for (char& c : hash) {
      hex = hex && IsHexDigit(c);
      c = LowerHex(c);
    }
    if (!hex) continue;
    std::string_view raw = line.substr(kHexDigits + 2);
    // Lets a file listed as "./a.txt" be found as "a.txt".
    if (raw.substr(0, 2) == "./") raw.remove_prefix(2);
    std::optional<std::string> name = escaped ? UnescapeName(raw) : std::string(raw);
    if (!name || name->empty()) continue;
    // When a name is listed twice, the later line wins.
    sums.sums_[*name] = hash;
  }
  return sums;
}

std::optional<std::string> TChecksums::Find(const std::string& name) const {
  const auto found = sums_.find(name);
  if (found == sums_.end()) return std::nullopt;
  return found->second;
}

bool TChecksums::Admits(const std::string& name, const std::string& hex_digest) const {
  const std::optional<std::string> published = Find(name);
  // A listed name needs an exact match, so hex_digest must be lower case like the stored hashes.
  // An unlisted name passes only while every_file_ is false.
  return published ? *published == hex_digest : !every_file_;
}

bool NameNeedsEscapes(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

// UnescapeName undoes this exactly. The backslash must be doubled too, or a name holding a real
// backslash and "n" would come back with a line feed.
std::string EscapeName(std::string_view name) {
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string ChecksumLine(const std::string& hex_digest, const std::string& name) {
  if (!NameNeedsEscapes(name)) return hex_digest + "  " + name + "\n";
  return "\\" + hex_digest + "  " + EscapeName(name) + "\n";
}

}  // namespace vask
