// The resources of a Windows executable (PE32 or PE32+), read and written
// without Windows, so that both builds of vaskpack write the same bytes:
// the file is parsed, its resource tree becomes a flat list of entries, and
// Write() puts a freshly laid out resource section into a copy of the file.
//
// Where the new section goes: over the old resource section when that is
// the last thing in the file (then the file shrinks or grows in place),
// else as a new ".rsrc" section behind everything the file holds, the COFF
// symbol table included, so that nothing it points at moves. What the file
// carries behind its image that vaskpack recognises, an archive trailer or
// an Authenticode certificate, is dropped: a new file invalidates the
// certificate anyway, and the operator signs after embedding.
//
// Parsing never reads outside the file and never throws; a file that is no
// well-formed PE is refused with a one-line reason.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vask::pack {

inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtRcdata = 10;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;

// A resource type or name: a number, or a UTF-16 string. Windows looks a
// string up in upper case (FindResource("config") finds "CONFIG" only, as
// rc writes it), so strings are kept in upper case and compare without case.
struct ResourceId {
  bool is_number = true;
  uint16_t number = 0;
  std::u16string text;

  static ResourceId Number(uint16_t value) { return ResourceId{true, value, {}}; }
  static ResourceId Text(std::u16string value);
  bool Matches(const ResourceId& other) const;
  // The order of a resource directory: strings first, then numbers up.
  bool SortsBefore(const ResourceId& other) const;
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::string data;
};

// Whether `bytes` start like a PE file ("MZ" and a "PE\0\0" header where the
// DOS header says); such a file is parsed or refused, never treated as
// something else.
bool LooksLikePe(const std::string& bytes);

class PeFile {
 public:
  static Result<PeFile> Parse(std::string bytes);

  std::vector<ResourceEntry>& resources() { return resources_; }
  const std::vector<ResourceEntry>& resources() const { return resources_; }

  // Replaces the entry of that type, name and language, or adds it.
  void SetResource(ResourceEntry entry);
  // The entry of that type, name and language, or nullptr.
  const ResourceEntry* FindResource(const ResourceId& type, const ResourceId& name,
                                    uint16_t language) const;

  // The whole new file.
  Result<std::string> Write() const;

 private:
  struct Section {
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
  };

  Status ParseHeaders();
  Status ParseResources();
  // The file offset of `size` bytes at `rva`, when a section's raw data holds
  // them all.
  bool RvaToOffset(uint32_t rva, uint32_t size, uint32_t& offset) const;

  std::string bytes_;
  uint32_t pe_offset_ = 0;
  uint32_t optional_offset_ = 0;
  uint32_t directories_offset_ = 0;  // the optional header's data directories
  uint32_t directory_count_ = 0;
  uint32_t section_table_offset_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t size_of_headers_ = 0;
  std::vector<Section> sections_;
  // The end of what belongs to the program: headers, section data, symbol
  // and string table; what follows is the overlay.
  uint32_t image_end_ = 0;
  // The end of the file once recognised overlay (trailer, certificate) is
  // left out.
  uint32_t kept_end_ = 0;
  int resource_section_ = -1;  // the section holding the resource directory
  std::vector<ResourceEntry> resources_;
};

// The images of an .ico file, for RT_ICON and RT_GROUP_ICON.
struct IconImage {
  uint8_t width = 0;  // 0 for 256
  uint8_t height = 0;
  uint8_t color_count = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  std::string data;  // a DIB or a PNG, as the file holds it
};
Result<std::vector<IconImage>> ParseIcoFile(const std::string& bytes);

// Makes `images` the program's first icon group (keeping its name, so that
// the program's LoadIcon still finds it; id 1 when there is none) and drops
// the images the old group used.
Status ReplaceIcon(PeFile& pe, const std::vector<IconImage>& images);

// Sets these strings in every string table of the program's VERSIONINFO
// (making one when it has none). Empty keys are skipped.
struct VersionStrings {
  std::u16string product_name;
  std::u16string file_description;
};
Status SetVersionStrings(PeFile& pe, const VersionStrings& strings);

// A string value of a VERSIONINFO block, or nothing: `path` like
// u"\\StringFileInfo\\040904B0\\ProductName". For the tests.
Result<std::u16string> VersionString(const std::string& version_info, const std::u16string& path);

}  // namespace vask::pack
