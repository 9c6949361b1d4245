// The checksum file an operator may publish beside the patch list: the lines
// `sha256sum` writes, "HASH  NAME" (or "HASH *NAME"), one a file, NAME as the
// patch list and the client keys of the remote configuration give it. A
// download whose name has a line must hash to it; one without is taken as
// it comes, unless the file is a signed release, which must name them all.
//
// Ownership: a value; read-only after Parse, safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vask {

class TChecksums {
 public:
  // The checksum lines of `text`. Lines that are none (blank, comments, a
  // hash of the wrong length) are passed over; "./" before a name and a
  // line end of "\r\n" are allowed, and sha256sum's escaped names (a line
  // starting with "\") are read back.
  static TChecksums Parse(std::string_view text);

  // The SHA-256 published for `name` in lower-case hex, if any.
  std::optional<std::string> Find(const std::string& name) const;
  size_t size() const { return sums_.size(); }

  // A signed release: a file it does not name is taken nowhere.
  void RequireEveryFile() { every_file_ = true; }
  bool EveryFileRequired() const { return every_file_; }
  // Whether a file named `name` with this digest may be used.
  bool Admits(const std::string& name, const std::string& hex_digest) const;

 private:
  std::unordered_map<std::string, std::string> sums_;
  bool every_file_ = false;
};

// One line as sha256sum writes it for `name`, "\n" included.
std::string ChecksumLine(const std::string& hex_digest, const std::string& name);

// sha256sum's escapes, for other line formats that carry names the same way:
// whether `name` needs them (it holds a backslash, a line feed or a carriage
// return, and its line then starts with a backslash), the name with them
// ("\\", "\n", "\r"), and back (nothing for an unknown escape or a lone
// backslash at the end).
bool NameNeedsEscapes(std::string_view name);
std::string EscapeName(std::string_view name);
std::optional<std::string> UnescapeName(std::string_view name);

}  // namespace vask
