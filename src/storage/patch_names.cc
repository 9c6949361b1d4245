#include "storage/patch_names.h"

#include <array>
#include <string>

#include "platform/fs.h"
#include "storage/storage_grf.h"

namespace vask {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows resolves a part made only of dots and blanks by dropping its
// trailing dots and blanks, so ".. " and "..." may name the parent too.
bool IsParentPart(std::string_view part) {
  size_t dots = 0;
  for (const char c : part) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// Windows opens the device for its name whatever extension follows, and
// ignores blanks before the extension ("nul .txt").
bool IsDevicePart(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : kPlain) {
    if (EqualsUpper(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    const std::string_view stem = base.substr(0, 3);
    return EqualsUpper(stem, "COM") || EqualsUpper(stem, "LPT");
  }
  return false;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What leads out of a folder, and with `devices` what reaches a device.
std::string_view PathProblem(std::string_view Name, bool devices) {
  if (Name.empty()) return "is empty";
  if (Name.size() >= 2 && IsPathSeparator(Name[0]) && IsPathSeparator(Name[1])) {
    return "is a network (UNC) path";
  }
  if (IsPathSeparator(Name[0])) return "is an absolute path";
  if (Name.size() >= 2 && IsAsciiLetter(Name[0]) && Name[1] == ':') return "has a drive prefix";
  size_t start = 0;
  while (start <= Name.size()) {
    size_t end = start;
    while (end < Name.size() && !IsPathSeparator(Name[end])) ++end;
    const std::string_view part = Name.substr(start, end - start);
    if (IsParentPart(part)) return "leads to a parent folder";
    if (devices && IsDevicePart(part)) return "names a device";
    start = end + 1;
  }
  return {};
}

// A table record ends its name at a zero byte, so a name with one would
// come back as another name.
constexpr std::string_view kZeroInside = "has a zero byte inside";
// Problems are fixed texts, so the limit is written out here.
constexpr std::string_view kTooLong = "is longer than the 254 bytes an archive table record holds";
static_assert(kGRFMaxNameLength == 254, "kTooLong names the limit");

std::string Quoted(std::string_view Name, std::string_view Problem) {
  return "\"" + std::string(Name) + "\": " + std::string(Problem);
}

}  // namespace

std::string_view PatchNameProblem(std::string_view Name) { return PathProblem(Name, true); }

std::string_view PatchNameProblem(std::string_view Name, TVaskDataType Target) {
  if (Target != dtGRF) return PatchNameProblem(Name);
  if (Name.find('\0') != std::string_view::npos) return kZeroInside;
  if (Name.size() > kGRFMaxNameLength) return kTooLong;
  return PathProblem(Name, false);
}

Status CheckPatchName(std::string_view Name) {
  const std::string_view problem = PatchNameProblem(Name);
  if (problem.empty()) return Status::Ok();
  return Status::Error(Quoted(Name, problem));
}

Status CheckPatchName(std::string_view Name, TVaskDataType Target) {
  const std::string_view problem = PatchNameProblem(Name, Target);
  if (problem.empty()) return Status::Ok();
  return Status::Error(Quoted(Name, problem));
}

}  // namespace vask
