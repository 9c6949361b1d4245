/*
 * Reads a Windows program into memory, lets its resources be changed as a flat list, and writes
 * the program out again with a rebuilt resource section. Parse checks the headers first, because
 * the resource tree is read through the section list they yield; Write relies on the offsets and
 * limits both steps recorded. The icon and VERSIONINFO functions edit that list between Parse and
 * Write and do not touch the program's bytes themselves. Offsets are kept in 32 bits, so sizes are
 * checked before they are added or narrowed. Write leaves the parsed bytes alone and returns a new
 * string.
 */
#include "pe_resources.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/byte_order.h"
#include "platform/embedded_archive.h"

namespace vask::pack {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
// Size of one COFF symbol record, used to find the end of the symbol table.
constexpr uint32_t kSymbolSize = 18;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// The loader's own limit; a larger count is a damaged header.
constexpr uint32_t kMaxSections = 96;
// Indexes into the optional header's data directories. Each directory is 8 bytes, an address and a
// size, so the resource one starts 16 bytes into the array.
constexpr uint32_t kResourceDirectory = 2;
// Unlike the other directories, this one holds a file offset instead of an image address, since
// the certificate table is not loaded.
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kResourceCharacteristics = 0x40000040;  // initialized data, readable
// In a resource directory this bit marks a name field as a string offset and a target field as a
// subdirectory; the other 31 bits are the offset.
constexpr uint32_t kHighBit = 0x80000000;

// Offsets in the optional header that PE32 and PE32+ share.
constexpr uint32_t kOptSizeOfInitializedData = 8;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptFileAlignment = 36;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptCheckSum = 64;

// These four accessors do no bounds check. The caller must have established, usually through Fits,
// that the 2 or 4 bytes at the offset exist.
uint16_t U16(const std::string& s, size_t at) { return LoadLE16(s.data() + at); }
uint32_t U32(const std::string& s, size_t at) { return LoadLE32(s.data() + at); }
void Put16(std::string& s, size_t at, uint16_t v) { StoreLE16(s.data() + at, v); }
void Put32(std::string& s, size_t at, uint32_t v) { StoreLE32(s.data() + at, v); }

// Whether [at, at + size) lies inside `limit` bytes; no overflow possible.
bool Fits(uint64_t at, uint64_t size, uint64_t limit) { return at <= limit && size <= limit - at; }

// Rounds up to a multiple: 1000 with an alignment of 512 gives 1511 / 512 = 2, so 1024. The
// alignment must not be zero, and the 64-bit type keeps sums of 32-bit values from wrapping.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Subtracting 1 flips the lowest set bit and those below it: 0x200 & 0x1FF is 0, while 0x180 &
// 0x17F leaves 0x100. Zero needs its own test.
bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Folds ASCII letters only; other characters pass unchanged, so names that differ in the case of
// an accented letter stay different.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

Status Bad(const std::string& what) {
  return Status::Error("not a valid Windows program: " + what);
}

// The PE checksum: 16-bit words summed with their carries folded back in,
// the checksum field itself counted as zero, plus the file's length.
uint32_t PeChecksum(std::string& file, size_t checksum_offset) {
  // The field is zeroed in the caller's string, not in a copy, so the caller has to store the
  // result afterwards.
  Put32(file, checksum_offset, 0);
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = static_cast<unsigned char>(file[i]);
    // A file of odd length ends in a half word, whose missing high byte counts as zero.
    if (i + 1 < file.size())
      word |= static_cast<uint32_t>(static_cast<unsigned char>(file[i + 1])) << 8;
    sum += word;
    // Folding the carry: 0xFFFF + 0x0002 = 0x10001 becomes 0x0001 + 1 = 0x0002. Doing it at each
    // step keeps the sum within 16 bits.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

}  // namespace

// Names are put in upper case on creation, which ResourceKey relies on when it compares names as
// plain strings.
ResourceId ResourceId::Text(std::u16string value) {
  for (char16_t& c : value) c = AsciiUpper(c);
  return ResourceId{false, 0, std::move(value)};
}

// A number and a text never match, even if the text spells the same digits.
bool ResourceId::Matches(const ResourceId& other) const {
  if (is_number != other.is_number) return false;
  if (is_number) return number == other.number;
  if (text.size() != other.text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(other.text[i])) return false;
  }
  return true;
}

bool ResourceId::SortsBefore(const ResourceId& other) const {
  // Named entries come before numbered ones, as the directory format requires; put_directory
  // relies on this order when it writes the two counts.
  if (is_number != other.is_number) return !is_number;
  if (is_number) return number < other.number;
  // Windows searches the named entries by halves, comparing without case.
  const size_t n = std::min(text.size(), other.text.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = AsciiUpper(text[i]);
    const char16_t b = AsciiUpper(other.text[i]);
    if (a != b) return a < b;
  }
  // When one name is the start of the other the shorter goes first: "ICON" before "ICONS".
  return text.size() < other.text.size();
}

// A quick test of the two signatures. A true result does not mean that Parse will accept the file,
// as sections and directories are not looked at.
bool LooksLikePe(const std::string& bytes) {
  if (bytes.size() < kDosHeaderSize || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const uint32_t pe = U32(bytes, 0x3C);
  return Fits(pe, 4, bytes.size()) && bytes.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
}

Result<PeFile> PeFile::Parse(std::string bytes) {
  PeFile pe;
  pe.bytes_ = std::move(bytes);
  // From here on each file offset fits a uint32_t, which the members and the narrowing casts below
  // depend on.
  if (pe.bytes_.size() > 0xFFFFFFFFu) return Bad("larger than 4 GiB");
  Status status = pe.ParseHeaders();
  if (status.ok()) status = pe.ParseResources();
  if (!status.ok()) return status;
  return pe;
}

Status PeFile::ParseHeaders() {
  const std::string& b = bytes_;
  const size_t size = b.size();
  if (size < kDosHeaderSize || b[0] != 'M' || b[1] != 'Z') return Bad("no DOS header");
  // The DOS header stores the position of the PE header at 0x3C; the 64-byte minimum checked above
  // covers that field.
  pe_offset_ = U32(b, 0x3C);
  if (!Fits(pe_offset_, 4 + kCoffHeaderSize, size)) return Bad("the PE header lies past the end");
  if (b.compare(pe_offset_, 4, std::string("PE\0\0", 4)) != 0) return Bad("no PE signature");
  const uint32_t coff = pe_offset_ + 4;
  const uint32_t section_count = U16(b, coff + 2);
  const uint32_t symbol_table = U32(b, coff + 8);
  const uint32_t symbol_count = U32(b, coff + 12);
  const uint32_t optional_size = U16(b, coff + 16);
  optional_offset_ = coff + kCoffHeaderSize;
  // At least one section is required because Write computes the place of the last section header
  // from the count minus one.
  if (section_count == 0 || section_count > kMaxSections) {
    return Bad(std::to_string(section_count) + " sections");
  }
  if (!Fits(optional_offset_, optional_size, size) || optional_size < 2) {
    return Bad("the optional header lies past the end");
  }
  const uint16_t magic = U16(b, optional_offset_);
  // Offset of the directory count. PE32+ widens four stack and heap sizes by 4 bytes each, which
  // moves the field from 92 to 92 + 16 = 108.
  uint32_t count_field = 0;
  if (magic == kMagicPe32) {
    count_field = 92;
  } else if (magic == kMagicPe32Plus) {
    count_field = 108;
  } else {
    return Bad("unknown optional header magic");
  }
  if (optional_size < count_field + 4) return Bad("the optional header is too short");
  directory_count_ = U32(b, optional_offset_ + count_field);
  directories_offset_ = optional_offset_ + count_field + 4;
  // The directory array must lie inside the optional header: 16 directories take 128 bytes, so a
  // PE32 header needs 92 + 4 + 128 = 224. The product is taken in 64 bits, since a damaged count
  // could wrap it in 32.
  if (directory_count_ <= kResourceDirectory ||
      static_cast<uint64_t>(directory_count_) * 8 > optional_size - count_field - 4) {
    return Bad("the optional header has no resource directory entry");
  }
  // These fields end at offset 64, well inside a header that the check on count_field has shown to
  // be at least 96 bytes long.
  section_alignment_ = U32(b, optional_offset_ + kOptSectionAlignment);
  file_alignment_ = U32(b, optional_offset_ + kOptFileAlignment);
  size_of_headers_ = U32(b, optional_offset_ + kOptSizeOfHeaders);
  // AlignUp divides by both values later, so zero has to be refused here.
  if (!PowerOfTwo(file_alignment_) || !PowerOfTwo(section_alignment_) ||
      file_alignment_ > 0x10000 || section_alignment_ < file_alignment_) {
    return Bad("impossible section or file alignment");
  }
  section_table_offset_ = optional_offset_ + optional_size;
  if (!Fits(section_table_offset_, uint64_t{section_count} * kSectionHeaderSize, size)) {
    return Bad("the section table lies past the end");
  }
  // The headers are the file's first bytes; a program whose headers run past
  // its end is damaged (or made to make us allocate gigabytes).
  if (size_of_headers_ > size) return Bad("the headers run past the end of the file");
  // image_end_ grows to the end of the last byte that the headers, a section or the symbol table
  // claims. Whatever lies beyond it is overlay.
  image_end_ = std::max<uint32_t>(size_of_headers_,
                                  section_table_offset_ + section_count * kSectionHeaderSize);
  for (uint32_t i = 0; i < section_count; ++i) {
    const uint32_t at = section_table_offset_ + i * kSectionHeaderSize;
    Section s;
    s.virtual_size = U32(b, at + 8);
    s.virtual_address = U32(b, at + 12);
    s.raw_size = U32(b, at + 16);
    s.raw_offset = U32(b, at + 20);
    if (s.raw_size != 0) {
      if (!Fits(s.raw_offset, s.raw_size, size)) {
        return Bad("section " + std::to_string(i + 1) + " lies past the end");
      }
      image_end_ = std::max(image_end_, s.raw_offset + s.raw_size);
    }
    // Ensures that address plus size cannot wrap in 32 bits. The larger of the two sizes counts
    // because either may exceed the other.
    if (!Fits(s.virtual_address, std::max(s.virtual_size, s.raw_size), 0xFFFFFFFFu)) {
      return Bad("section " + std::to_string(i + 1) + " lies past 4 GiB");
    }
    sections_.push_back(s);
  }
  // The COFF symbol table and the string table behind it belong to the
  // program even though no section holds them.
  if (symbol_table != 0 && Fits(symbol_table, uint64_t{symbol_count} * kSymbolSize, size)) {
    uint64_t end = symbol_table + uint64_t{symbol_count} * kSymbolSize;
    if (Fits(end, 4, size)) {
      // The string table starts with its own length, which includes those 4 bytes. A length below
      // 4 or past the end counts as just the field.
      const uint32_t strings = U32(b, static_cast<size_t>(end));
      end += Fits(end, strings, size) && strings >= 4 ? strings : 4;
    }
    image_end_ = std::max(image_end_, static_cast<uint32_t>(end));
  }

  // Recognised overlay, from the end of the file: archive trailers of older
  // embeds and the certificate table, in whatever order they were added.
  kept_end_ = static_cast<uint32_t>(size);
  const uint32_t certificate = directory_count_ > kCertificateDirectory
                                   ? directories_offset_ + kCertificateDirectory * 8
                                   : 0;
  // Removing one item may expose another, for example an archive that was appended before the file
  // was signed, so the scan repeats until a pass cuts nothing.
  for (bool cut = true; cut;) {
    cut = false;
    if (kept_end_ >= image_end_ + kEmbeddedTrailerSize &&
        b.compare(kept_end_ - kEmbeddedTrailerSize, sizeof kEmbeddedTrailerMagic,
                  kEmbeddedTrailerMagic, sizeof kEmbeddedTrailerMagic) == 0) {
      const uint64_t offset = LoadLE64(b.data() + kept_end_ - 16);
      const uint64_t length = LoadLE64(b.data() + kept_end_ - 8);
      if (offset >= image_end_ && length <= kept_end_ &&
          offset + length + kEmbeddedTrailerSize == kept_end_) {
        kept_end_ = static_cast<uint32_t>(offset);
        cut = true;
      }
    }
    if (certificate != 0) {
      // The entry gives a file offset. With offset 1000 and length 1234 the table ends at 2234,
      // padded 2240, which must reach kept_end_. The final comparison stops the same table from
      // matching again once it is cut, so the loop can end.
      const uint32_t offset = U32(b, certificate);
      const uint32_t length = U32(b, certificate + 4);
      // The table is padded to 8 bytes, inside or outside its length.
      if (length != 0 && offset >= image_end_ && Fits(offset, length, kept_end_) &&
          AlignUp(uint64_t{offset} + length, 8) >= kept_end_ && offset < kept_end_) {
        kept_end_ = offset;
        cut = true;
      }
    }
  }
  return Status::Ok();
}

// Translates an image address to a file offset. The whole range must lie in one section's raw
// data: with a section at address 0x3000 and raw offset 0x1200, address 0x3010 gives 0x1210. On
// false, offset is left untouched.
bool PeFile::RvaToOffset(uint32_t rva, uint32_t size, uint32_t& offset) const {
  for (const Section& s : sections_) {
    // A section without file data may name any offset: it holds nothing.
    if (s.raw_size == 0 || rva < s.virtual_address) continue;
    const uint32_t within = rva - s.virtual_address;
    if (!Fits(within, size, s.raw_size)) continue;
    offset = s.raw_offset + within;
    return true;
  }
  return false;
}

namespace {

// One string per type, name and language, equal for entries Windows cannot
// tell apart (names are kept in upper case).
std::u16string ResourceKey(const ResourceId& type, const ResourceId& name, uint16_t language) {
  std::u16string key;
  for (const ResourceId* id : {&type, &name}) {
    if (id->is_number) {
      // The leading mark keeps number 65 apart from the text "A", and the length before a text
      // keeps type and name from running into each other.
      key += u'#';
      key += static_cast<char16_t>(id->number);
    } else {
      key += u'$';
      key += static_cast<char16_t>(id->text.size());
      key += id->text;
    }
  }
  key += static_cast<char16_t>(language);
  return key;
}

}  // namespace

Status PeFile::ParseResources() {
  const uint32_t entry = directories_offset_ + kResourceDirectory * 8;
  const uint32_t root_rva = U32(bytes_, entry);
  const uint32_t root_size = U32(bytes_, entry + 4);
  // A program without resources is valid: it parses to an empty list, and Write can still give it
  // a resource section.
  if (root_rva == 0 && root_size == 0) return Status::Ok();
  // The directory may run to the end of its section's raw data whatever
  // size the header claims; reads stay inside that.
  uint32_t root = 0;
  // Bytes from the directory's start to the end of the section's raw data. Offsets inside the tree
  // count from root, so they are checked against limit and then added to root.
  uint32_t limit = 0;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (root_rva >= s.virtual_address && root_rva - s.virtual_address < s.raw_size) {
      // Write needs this index to decide whether the old section can be replaced in place.
      resource_section_ = static_cast<int>(i);
      root = s.raw_offset + (root_rva - s.virtual_address);
      limit = s.raw_offset + s.raw_size - root;
      break;
    }
  }
  if (resource_section_ < 0) return Bad("the resource directory lies outside every section");

  // Each directory is read once: a tree has no directory twice, so loops
  // and shared subtrees are refused, and the work stays bounded by the
  // directory's size.
  std::set<uint32_t> seen;
  std::set<std::u16string> keys;
  uint64_t total = 0;
  auto read_id = [&](uint32_t raw, ResourceId& id) -> Status {
    if ((raw & kHighBit) == 0) {
      // Ids are 16 bits wide; a larger value would be cut to another id by the cast below.
      if (raw > 0xFFFF) return Bad("a resource id above 65535");
      id = ResourceId::Number(static_cast<uint16_t>(raw));
      return Status::Ok();
    }
    const uint32_t at = raw & ~kHighBit;
    if (!Fits(at, 2, limit)) return Bad("a resource name lies past the resources");
    // The string is a count of characters, not bytes, followed by that many 16-bit units without a
    // terminator.
    const uint32_t length = U16(bytes_, root + at);
    if (!Fits(at + 2, uint64_t{length} * 2, limit))
      return Bad("a resource name lies past the resources");
    std::u16string text;
    for (uint32_t i = 0; i < length; ++i)
      text += static_cast<char16_t>(U16(bytes_, root + at + 2 + 2 * i));
    id = ResourceId::Text(std::move(text));
    return Status::Ok();
  };
  // Calls `each(id, is_directory, offset)` for the entries of the directory
  // at `at`.
  auto walk = [&](uint32_t at, auto&& each) -> Status {
    if (!seen.insert(at).second) return Bad("a loop in the resource tree");
    if (!Fits(at, 16, limit)) return Bad("a resource directory lies past the resources");
    // Named and numbered entries are counted in two 16-bit fields. The sum is taken in 32 bits,
    // where it cannot wrap.
    const uint32_t count = uint32_t{U16(bytes_, root + at + 12)} + U16(bytes_, root + at + 14);
    if (!Fits(at + 16, uint64_t{count} * 8, limit))
      return Bad("a resource directory lies past the resources");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t e = root + at + 16 + 8 * i;
      ResourceId id;
      Status status = read_id(U32(bytes_, e), id);
      if (status.ok()) {
        // The high bit tells a subdirectory from a data entry. The callback gets it as a flag and
        // decides whether its level allows it.
        const uint32_t target = U32(bytes_, e + 4);
        status = each(std::move(id), (target & kHighBit) != 0, target & ~kHighBit);
      }
      if (!status.ok()) return status;
    }
    return Status::Ok();
  };
  // Three nested walks for type, name and language. Since the innermost callback refuses a further
  // directory, recursion cannot go deeper than the format's three levels.
  return walk(0, [&](ResourceId type, bool type_dir, uint32_t names) -> Status {
    if (!type_dir) return Bad("a resource type without names");
    return walk(names, [&](ResourceId name, bool name_dir, uint32_t languages) -> Status {
      if (!name_dir) return Bad("a resource name without languages");
      return walk(languages, [&](const ResourceId& language, bool deeper, uint32_t data) -> Status {
        if (deeper || !language.is_number) return Bad("a resource tree deeper than three levels");
        if (!Fits(data, 16, limit)) return Bad("a resource entry lies past the resources");
        // Unlike the other offsets in the tree, this is an image address, so it goes through
        // RvaToOffset and may lead into any section.
        const uint32_t rva = U32(bytes_, root + data);
        const uint32_t length = U32(bytes_, root + data + 4);
        uint32_t offset = 0;
        if (!RvaToOffset(rva, length, offset))
          return Bad("resource data lies outside every section");
        // Several entries may point at the same bytes, and each gets its own copy. The running
        // total keeps those copies from outgrowing the file.
        total += length;
        if (total > bytes_.size()) return Bad("more resource data than the file holds");
        // Windows finds one of two alike entries; which one is nobody's
        // guess, so a program holding both is refused.
        if (!keys.insert(ResourceKey(type, name, language.number)).second)
          return Bad("a resource is there twice");
        ResourceEntry entry_out;
        entry_out.type = type;
        entry_out.name = name;
        entry_out.language = language.number;
        entry_out.code_page = U32(bytes_, root + data + 8);
        entry_out.data = bytes_.substr(offset, length);
        resources_.push_back(std::move(entry_out));
        return Status::Ok();
      });
    });
  });
}

// Replaces the entry with the same type, name and language, or appends one, so the list keeps at
// most one entry per key. Appending may move the vector's storage, which invalidates pointers from
// FindResource.
void PeFile::SetResource(ResourceEntry entry) {
  for (ResourceEntry& old : resources_) {
    if (old.type.Matches(entry.type) && old.name.Matches(entry.name) &&
        old.language == entry.language) {
      old = std::move(entry);
      return;
    }
  }
  resources_.push_back(std::move(entry));
}

// Returns null when nothing matches. The pointer leads into the resource list and lasts until that
// list changes.
const ResourceEntry* PeFile::FindResource(const ResourceId& type, const ResourceId& name,
                                          uint16_t language) const {
  for (const ResourceEntry& entry : resources_) {
    if (entry.type.Matches(type) && entry.name.Matches(name) && entry.language == language) {
      return &entry;
    }
  }
  return nullptr;
}

namespace {

// The resource section for `entries` at `rva`: the directories, then the
// data entries, then the name strings, then the data, each part starting on
// 8 bytes.
std::string BuildResourceSection(std::vector<const ResourceEntry*> entries, uint32_t rva) {
  // Equal types and names become neighbours, so the tree below can be built by comparing with the
  // last node alone. The sort must come first, because the indexes stored in the tree refer to the
  // sorted order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ResourceEntry* a, const ResourceEntry* b) {
                     if (!a->type.Matches(b->type)) return a->type.SortsBefore(b->type);
                     if (!a->name.Matches(b->name)) return a->name.SortsBefore(b->name);
                     return a->language < b->language;
                   });
  // The tree: types, each with names, each with languages (indexes into
  // `entries`).
  struct Name {
    ResourceId id;
    std::vector<size_t> languages;
  };
  struct Type {
    ResourceId id;
    std::vector<Name> names;
  };
  std::vector<Type> types;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ResourceEntry& e = *entries[i];
    if (types.empty() || !types.back().id.Matches(e.type)) types.push_back({e.type, {}});
    std::vector<Name>& names = types.back().names;
    if (names.empty() || !names.back().id.Matches(e.name)) names.push_back({e.name, {}});
    names.back().languages.push_back(i);
  }

  // A 16-byte header plus 8 bytes an entry. All offsets are worked out before anything is written,
  // since parents point at children placed after them.
  auto directory_size = [](size_t count) { return static_cast<uint32_t>(16 + 8 * count); };
  // Where each directory goes: the root, the types' name directories, then
  // every language directory.
  uint32_t at = directory_size(types.size());
  std::vector<uint32_t> name_dirs;
  for (const Type& t : types) {
    name_dirs.push_back(at);
    at += directory_size(t.names.size());
  }
  std::vector<std::vector<uint32_t>> language_dirs;
  for (const Type& t : types) {
    language_dirs.emplace_back();
    for (const Name& n : t.names) {
      language_dirs.back().push_back(at);
      at += directory_size(n.languages.size());
    }
  }
  // With a single resource the three directories take 24 bytes each, so the data entries start at
  // 72 and the strings at 72 + 16 = 88.
  const uint32_t data_entries = static_cast<uint32_t>(AlignUp(at, 8));
  const uint32_t strings = data_entries + static_cast<uint32_t>(16 * entries.size());

  // Zero filling also sets the directory header fields that are not written below, such as the
  // time stamp.
  std::string out(strings, '\0');
  std::string names_block;
  // Returns the directory's name field. A number is stored as it is; a text is appended to
  // names_block and its offset from the section start returned with the high bit set. A name used
  // under two types is written twice.
  auto name_field = [&](const ResourceId& id) -> uint32_t {
    if (id.is_number) return id.number;
    const uint32_t offset = strings + static_cast<uint32_t>(names_block.size());
    AppendLE16(names_block, static_cast<uint16_t>(id.text.size()));
    for (char16_t c : id.text) AppendLE16(names_block, static_cast<uint16_t>(c));
    return offset | kHighBit;
  };
  auto put_directory = [&](uint32_t where,
                           const std::vector<std::pair<ResourceId, uint32_t>>& items) {
    // Stores only the two counts and the entries in the order given, so items must already have
    // the named ones first.
    uint16_t named = 0;
    for (const auto& item : items) named += item.first.is_number ? 0 : 1;
    Put16(out, where + 12, named);
    Put16(out, where + 14, static_cast<uint16_t>(items.size() - named));
    for (size_t i = 0; i < items.size(); ++i) {
      Put32(out, where + 16 + 8 * i, name_field(items[i].first));
      Put32(out, where + 20 + 8 * i, items[i].second);
    }
  };
  std::vector<std::pair<ResourceId, uint32_t>> items;
  for (size_t t = 0; t < types.size(); ++t)
    items.emplace_back(types[t].id, name_dirs[t] | kHighBit);
  put_directory(0, items);
  for (size_t t = 0; t < types.size(); ++t) {
    items.clear();
    for (size_t n = 0; n < types[t].names.size(); ++n) {
      items.emplace_back(types[t].names[n].id, language_dirs[t][n] | kHighBit);
    }
    put_directory(name_dirs[t], items);
  }
  for (size_t t = 0; t < types.size(); ++t) {
    for (size_t n = 0; n < types[t].names.size(); ++n) {
      items.clear();
      for (size_t index : types[t].names[n].languages) {
        // Data entry number i describes entries[i], so the index alone gives its place. The high
        // bit stays clear, which marks the target as data.
        items.emplace_back(ResourceId::Number(entries[index]->language),
                           data_entries + static_cast<uint32_t>(16 * index));
      }
      put_directory(language_dirs[t][n], items);
    }
  }
  // At this point out is exactly `strings` bytes long, which is what the offsets handed out by
  // name_field assume. All directories must therefore be written before this line.
  out += names_block;
  out.resize(AlignUp(out.size(), 8), '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t where = data_entries + static_cast<uint32_t>(16 * i);
    // Data is addressed from the image base, not from the section start, hence the added rva. The
    // section works only at the address it was built for.
    Put32(out, where, rva + static_cast<uint32_t>(out.size()));
    Put32(out, where + 4, static_cast<uint32_t>(entries[i]->data.size()));
    Put32(out, where + 8, entries[i]->code_page);
    out += entries[i]->data;
    out.resize(AlignUp(out.size(), 8), '\0');
  }
  return out;
}

}  // namespace

Result<std::string> PeFile::Write() const {
  // Replaced in place only when the resource section is the last of the
  // file and of the image and starts with the resource directory.
  bool in_place = false;
  if (resource_section_ >= 0) {
    const Section& s = sections_[static_cast<size_t>(resource_section_)];
    const uint32_t root_rva = U32(bytes_, directories_offset_ + kResourceDirectory * 8);
    // Raw data must reach image_end_ and no overlay may remain, or resizing the section would
    // overwrite bytes that follow it.
    bool last = static_cast<size_t>(resource_section_) + 1 == sections_.size() &&
                root_rva == s.virtual_address && s.raw_offset + s.raw_size == image_end_ &&
                kept_end_ == image_end_;
    for (const Section& other : sections_) {
      if (other.virtual_address > s.virtual_address) last = false;
      // Cutting the file at the section must not cut another's data.
      if (&other != &s && other.raw_size != 0 && other.raw_offset + other.raw_size > s.raw_offset)
        last = false;
    }
    in_place = last;
  }

  // Cutting at kept_end_ drops the recognised archive trailers and the certificate table; any
  // other overlay stays.
  std::string out = bytes_.substr(0, kept_end_);
  const uint32_t section_count = static_cast<uint32_t>(sections_.size());
  // Header of the last section, which is the one rewritten in the in-place case; the other branch
  // moves on to the next free slot.
  uint32_t header = section_table_offset_ + (section_count - 1) * kSectionHeaderSize;
  Section placed;
  uint32_t old_raw_size = 0;
  if (in_place) {
    const Section& s = sections_.back();
    placed.virtual_address = s.virtual_address;
    placed.raw_offset = s.raw_offset;
    old_raw_size = s.raw_size;
    out.resize(s.raw_offset);
  } else {
    // One more section header must fit before the first section's data and
    // inside the headers, over bytes nothing uses.
    header = section_table_offset_ + section_count * kSectionHeaderSize;
    uint64_t first_data = size_of_headers_;
    // The headers take the image's first addresses, whatever the sections say.
    uint64_t image_top = size_of_headers_;
    for (const Section& s : sections_) {
      if (s.raw_size != 0) first_data = std::min<uint64_t>(first_data, s.raw_offset);
      image_top = std::max<uint64_t>(
          image_top, uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size));
    }
    // With three sections and a table at 504 the new header takes 624 to 664, which fits before
    // data at 1024. The bytes there must also be zero, because linkers and tools may keep other
    // tables in that gap.
    if (section_count >= kMaxSections || header + kSectionHeaderSize > first_data ||
        out.find_first_not_of('\0', header) < header + kSectionHeaderSize) {
      return Status::Error(
          "the program has no room for one more section header; link it with resources "
          "(an .rc file) so that vaskpack can replace them");
    }
    // The next free aligned address: a last section at 0x5000 with size 0x1234 ends at 0x6234, so
    // with an alignment of 0x1000 the new one goes to 0x7000.
    const uint64_t rva = AlignUp(image_top, section_alignment_);
    // Never inside the headers, where the new section header goes, however
    // short the file is.
    const uint64_t raw = AlignUp(std::max<uint64_t>(out.size(), size_of_headers_), file_alignment_);
    if (rva > 0xF0000000u || raw > 0xF0000000u) return Status::Error("the program is too large");
    placed.virtual_address = static_cast<uint32_t>(rva);
    placed.raw_offset = static_cast<uint32_t>(raw);
    out.resize(placed.raw_offset, '\0');
  }

  std::vector<const ResourceEntry*> entries;
  for (const ResourceEntry& e : resources_) entries.push_back(&e);
  // Built only now because the data entries contain absolute image addresses, which depend on
  // where the section was placed.
  std::string section = BuildResourceSection(std::move(entries), placed.virtual_address);
  if (!Fits(placed.virtual_address, AlignUp(section.size(), section_alignment_), 0xFFFFFFFFu) ||
      !Fits(placed.raw_offset, AlignUp(section.size(), file_alignment_), 0xFFFFFFFFu)) {
    return Status::Error("the resources are too large");
  }
  // The virtual size is the exact length, the raw size is padded: 1000 bytes with a file alignment
  // of 512 give 1000 and 1024.
  placed.virtual_size = static_cast<uint32_t>(section.size());
  placed.raw_size = static_cast<uint32_t>(AlignUp(section.size(), file_alignment_));
  section.resize(placed.raw_size, '\0');
  out += section;

  // Fields left at zero are the relocation and line number ones, which a resource section does not
  // use.
  std::string head(kSectionHeaderSize, '\0');
  head.replace(0, 5, ".rsrc");
  Put32(head, 8, placed.virtual_size);
  Put32(head, 12, placed.virtual_address);
  Put32(head, 16, placed.raw_size);
  Put32(head, 20, placed.raw_offset);
  Put32(head, 36, kResourceCharacteristics);
  out.replace(header, kSectionHeaderSize, head);
  // The section count sits 2 bytes into the COFF header, after the 4-byte PE signature. In place
  // the number of sections does not change.
  if (!in_place) Put16(out, pe_offset_ + 4 + 2, static_cast<uint16_t>(section_count + 1));

  const uint32_t opt = optional_offset_;
  Put32(out, directories_offset_ + kResourceDirectory * 8, placed.virtual_address);
  Put32(out, directories_offset_ + kResourceDirectory * 8 + 4, placed.virtual_size);
  // A signature covers the contents, which have just changed, so the entry must no longer point at
  // a certificate table.
  if (directory_count_ > kCertificateDirectory) {
    Put32(out, directories_offset_ + kCertificateDirectory * 8, 0);
    Put32(out, directories_offset_ + kCertificateDirectory * 8 + 4, 0);
  }
  uint64_t image_size =
      AlignUp(uint64_t{placed.virtual_address} + placed.virtual_size, section_alignment_);
  for (size_t i = 0; i < sections_.size(); ++i) {
    // The replaced section is skipped since its old size no longer counts; it may have shrunk, and
    // its new extent is already in image_size.
    if (in_place && i + 1 == sections_.size()) continue;
    const Section& s = sections_[i];
    image_size = std::max(
        image_size, AlignUp(uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size),
                            section_alignment_));
  }
  Put32(out, opt + kOptSizeOfImage, static_cast<uint32_t>(image_size));
  // The old section's share is taken out before the new one is added: 0x3000 - 0x400 + 0x600 =
  // 0x3200. The min keeps a header that claims too little from wrapping below zero.
  const uint32_t initialized = U32(out, opt + kOptSizeOfInitializedData);
  Put32(out, opt + kOptSizeOfInitializedData,
        initialized - std::min(initialized, old_raw_size) + placed.raw_size);
  // Must stay the last change to out, as the checksum covers all the other bytes.
  Put32(out, opt + kOptCheckSum, PeChecksum(out, opt + kOptCheckSum));
  return out;
}

// --- Icons ---

Result<std::vector<IconImage>> ParseIcoFile(const std::string& bytes) {
  if (bytes.size() < 6 || U16(bytes, 0) != 0 || U16(bytes, 2) != 1) {
    return Status::Error("not an icon file (.ico)");
  }
  const uint32_t count = U16(bytes, 4);
  if (count == 0) return Status::Error("the icon file holds no image");
  if (!Fits(6, uint64_t{count} * 16, bytes.size()))
    return Status::Error("the icon file is cut short");
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    IconImage image;
    // Width and height are single bytes in which 0 stands for 256. They are copied unchanged,
    // since the group resource uses the same convention.
    image.width = static_cast<uint8_t>(bytes[at]);
    image.height = static_cast<uint8_t>(bytes[at + 1]);
    image.color_count = static_cast<uint8_t>(bytes[at + 2]);
    image.planes = U16(bytes, at + 4);
    image.bit_count = U16(bytes, at + 6);
    const uint32_t size = U32(bytes, at + 8);
    const uint32_t offset = U32(bytes, at + 12);
    if (size == 0 || !Fits(offset, size, bytes.size())) {
      return Status::Error("image " + std::to_string(i + 1) +
                           " of the icon file lies past its end");
    }
    image.data = bytes.substr(offset, size);
    // Some icon files leave these to the image's own header (a DIB's
    // BITMAPINFOHEADER), where Windows reads them from too.
    if ((image.planes == 0 || image.bit_count == 0) && image.data.size() >= 16 &&
        U32(image.data, 0) == 40) {
      // The 16 bytes required above cover both fields. A PNG image does not start with the header
      // size 40, so it keeps the values from the directory.
      image.planes = U16(image.data, 12);
      image.bit_count = U16(image.data, 14);
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Swaps the images of the program's first icon group, or creates group 1 if there is none. It
// removes the old group and its images first, then adds the new ones under free ids, so the old
// ids can be used again.
Status ReplaceIcon(PeFile& pe, const std::vector<IconImage>& images) {
  if (images.empty() || images.size() > 0xFFFF) return Status::Error("no icon images");
  std::vector<ResourceEntry>& all = pe.resources();
  const ResourceId group_type = ResourceId::Number(kRtGroupIcon);
  const ResourceId icon_type = ResourceId::Number(kRtIcon);
  const ResourceEntry* first = nullptr;
  for (const ResourceEntry& e : all) {
    if (!e.type.Matches(group_type)) continue;
    // Windows takes the first group in resource order as the program's icon. Of several languages
    // of one group, the lowest decides the language of the new entries.
    if (first == nullptr || e.name.SortsBefore(first->name) ||
        (e.name.Matches(first->name) && e.language < first->language)) {
      first = &e;
    }
  }
  // Name and language are copied here because the erase below moves or destroys the entry that
  // first points at.
  ResourceId group_name = first ? first->name : ResourceId::Number(1);
  const uint16_t language = first ? first->language : 0;

  // The images the old group used (in every language of it) go with it.
  std::set<uint16_t> old_images;
  for (const ResourceEntry& e : all) {
    if (!e.type.Matches(group_type) || !e.name.Matches(group_name)) continue;
    if (e.data.size() < 6) continue;
    const size_t count = U16(e.data, 4);
    // A group is a 6-byte header and 14 bytes an image, with the icon id in the last 2. A count
    // larger than the data holds ends the loop early.
    for (size_t i = 0; i < count && Fits(6 + 14 * i, 14, e.data.size()); ++i) {
      old_images.insert(U16(e.data, 6 + 14 * i + 12));
    }
  }
  std::erase_if(all, [&](const ResourceEntry& e) {
    return (e.type.Matches(group_type) && e.name.Matches(group_name)) ||
           (e.type.Matches(icon_type) && e.name.is_number && old_images.contains(e.name.number));
  });
  // Collected after the erase, in all languages, so new images do not overwrite icons belonging to
  // other groups.
  std::set<uint16_t> used;
  for (const ResourceEntry& e : all) {
    if (e.type.Matches(icon_type) && e.name.is_number) used.insert(e.name.number);
  }

  std::string group;
  AppendLE16(group, 0);
  AppendLE16(group, 1);
  AppendLE16(group, static_cast<uint16_t>(images.size()));
  // Ids rise and are never handed out twice. If 1 and 3 are taken, three images get 2, 4 and 5.
  uint32_t next = 1;
  for (const IconImage& image : images) {
    while (next <= 0xFFFF && used.contains(static_cast<uint16_t>(next))) ++next;
    if (next > 0xFFFF) return Status::Error("no icon id left");
    const uint16_t id = static_cast<uint16_t>(next++);
    group += static_cast<char>(image.width);
    group += static_cast<char>(image.height);
    group += static_cast<char>(image.color_count);
    group += '\0';
    AppendLE16(group, image.planes);
    AppendLE16(group, image.bit_count);
    // Group entries differ from those of an .ico file here: after the size comes a 2-byte resource
    // id instead of a 4-byte file offset.
    AppendLE32(group, static_cast<uint32_t>(image.data.size()));
    AppendLE16(group, id);
    pe.SetResource({icon_type, ResourceId::Number(id), language, 0, image.data});
  }
  pe.SetResource({group_type, std::move(group_name), language, 0, std::move(group)});
  return Status::Ok();
}

// --- VERSIONINFO ---

namespace {

// One block of a VERSIONINFO: wLength, wValueLength, wType, a UTF-16 key,
// a value, children; each part on 4 bytes.
struct VersionBlock {
  std::u16string key;
  uint16_t type = 0;          // 1 text, 0 binary
  uint16_t value_length = 0;  // as written: characters for text, bytes for binary
  std::string value;
  std::vector<VersionBlock> children;
};

// Parses one block and its children recursively. `at` must be aligned to 4 bytes, since padding is
// computed from the start of data, and `next` receives the block's end before padding.
Status ParseVersionBlock(const std::string& data, size_t at, size_t end, int depth,
                         VersionBlock& block, size_t& next) {
  const auto bad = [] { return Status::Error("the program's VERSIONINFO is damaged"); };
  // The depth limit bounds the recursion on damaged data; a regular block needs four levels, from
  // the root down to a string.
  if (depth > 8 || !Fits(at, 6, end)) return bad();
  const size_t length = U16(data, at);
  // A length of at least 6 guarantees that each child ends beyond its start, so the loop over
  // children always advances.
  if (length < 6 || !Fits(at, length, end)) return bad();
  const size_t block_end = at + length;
  block.value_length = U16(data, at + 2);
  block.type = U16(data, at + 4);
  size_t p = at + 6;
  for (;;) {
    if (!Fits(p, 2, block_end)) return bad();
    const char16_t c = static_cast<char16_t>(U16(data, p));
    p += 2;
    if (c == 0) break;
    block.key += c;
  }
  p = AlignUp(p, 4);
  // The length field counts characters for text: "App" with its terminator is 4, so 8 bytes. For
  // binary values it already counts bytes.
  const size_t value_bytes = block.type == 1 ? size_t{block.value_length} * 2 : block.value_length;
  // Some writers count a text's bytes instead of its characters: never past
  // the block.
  const size_t value_end = std::min(p + value_bytes, block_end);
  if (p < value_end) block.value = data.substr(p, value_end - p);
  p = AlignUp(value_end, 4);
  while (p < block_end) {
    VersionBlock child;
    size_t child_next = 0;
    Status status = ParseVersionBlock(data, p, block_end, depth + 1, child, child_next);
    if (!status.ok()) return status;
    block.children.push_back(std::move(child));
    p = AlignUp(child_next, 4);
  }
  next = block_end;
  return Status::Ok();
}

void Pad4(std::string& out) { out.resize(AlignUp(out.size(), 4), '\0'); }

// Appends the block and its children. The string must start with the root block, because Pad4
// aligns to the string's start and not to the block's.
void WriteVersionBlock(const VersionBlock& block, std::string& out) {
  const size_t start = out.size();
  // Placeholder for the length, which is known and patched in only after the children are written.
  AppendLE16(out, 0);
  AppendLE16(out, block.value_length);
  AppendLE16(out, block.type);
  for (char16_t c : block.key) AppendLE16(out, static_cast<uint16_t>(c));
  AppendLE16(out, 0);
  Pad4(out);
  out += block.value;
  for (const VersionBlock& child : block.children) {
    Pad4(out);
    WriteVersionBlock(child, out);
  }
  // The length includes the children but not the padding before a following sibling. It is capped
  // so that it cannot wrap to a small number; SetVersionStrings refuses a root longer than that.
  Put16(out, start, static_cast<uint16_t>(std::min<size_t>(out.size() - start, 0xFFFF)));
}

VersionBlock TextBlock(const std::u16string& key, const std::u16string& text) {
  VersionBlock block;
  block.key = key;
  block.type = 1;
  // The count includes the terminating zero, as readers of the format expect.
  block.value_length = static_cast<uint16_t>(text.size() + 1);
  for (char16_t c : text) AppendLE16(block.value, static_cast<uint16_t>(c));
  AppendLE16(block.value, 0);
  return block;
}

// Always eight digits with leading zeros, as a string table's key requires: 0x040904B0 gives
// "040904B0", language 0409 and code page 1200.
std::u16string Hex8(uint32_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

// The smallest version resource to start from: the fixed block and a translation, without strings.
// SetVersionStrings adds the string table in its second pass.
VersionBlock MinimalVersionInfo() {
  VersionBlock root;
  root.key = u"VS_VERSION_INFO";
  std::string fixed;
  AppendLE32(fixed, 0xFEEF04BD);                     // signature
  AppendLE32(fixed, 0x00010000);                     // structure version
  for (int i = 0; i < 4; ++i) AppendLE32(fixed, 0);  // file and product version
  AppendLE32(fixed, 0x3F);                           // flags mask
  AppendLE32(fixed, 0);                              // flags
  AppendLE32(fixed, 0x40004);                        // VOS_NT_WINDOWS32
  AppendLE32(fixed, 1);                              // VFT_APP
  AppendLE32(fixed, 0);                              // subtype
  AppendLE32(fixed, 0);                              // date
  AppendLE32(fixed, 0);
  root.value = fixed;
  // Thirteen 32-bit values, so 52 bytes; the root's type stays 0 for binary, and the length is
  // therefore in bytes.
  root.value_length = static_cast<uint16_t>(fixed.size());
  VersionBlock var_info;
  var_info.key = u"VarFileInfo";
  var_info.type = 1;
  VersionBlock translation;
  translation.key = u"Translation";
  // Language and code page (1200, UTF-16) must agree with the key of the string table, which
  // SetVersionStrings derives from this value.
  AppendLE16(translation.value, 0x0409);
  AppendLE16(translation.value, 1200);
  translation.value_length = 4;
  var_info.children.push_back(translation);
  root.children.push_back(var_info);
  return root;
}

void SetString(VersionBlock& table, const std::u16string& key, const std::u16string& text) {
  // An empty text means "leave as it is", so a caller can change one of the two strings and keep
  // the other.
  if (text.empty()) return;
  for (VersionBlock& child : table.children) {
    if (child.key == key) {
      const VersionBlock replacement = TextBlock(key, text);
      child.type = replacement.type;
      child.value_length = replacement.value_length;
      child.value = replacement.value;
      return;
    }
  }
  table.children.push_back(TextBlock(key, text));
}

}  // namespace

// Edits each version resource in the program, whatever its name or language, by parsing, changing
// and rewriting it. Strings not named here are carried over.
Status SetVersionStrings(PeFile& pe, const VersionStrings& strings) {
  if (strings.product_name.empty() && strings.file_description.empty()) return Status::Ok();
  bool found = false;
  for (ResourceEntry& entry : pe.resources()) {
    if (!entry.type.Matches(ResourceId::Number(kRtVersion))) continue;
    found = true;
    VersionBlock root;
    size_t next = 0;
    Status status = ParseVersionBlock(entry.data, 0, entry.data.size(), 0, root, next);
    if (!status.ok()) return status;
    // The languages the file names, for a string table made here.
    uint32_t language = 0x040904B0;
    VersionBlock* string_info = nullptr;
    for (VersionBlock& child : root.children) {
      if (child.key == u"StringFileInfo") string_info = &child;
      if (child.key != u"VarFileInfo") continue;
      for (const VersionBlock& var : child.children) {
        if (var.key == u"Translation" && var.value.size() >= 4) {
          // The first word is the language and goes into the high half: 0x0409 and 0x04B0 make
          // 0x040904B0.
          language = uint32_t{U16(var.value, 0)} << 16 | U16(var.value, 2);
        }
      }
    }
    if (string_info == nullptr) {
      VersionBlock info;
      info.key = u"StringFileInfo";
      info.type = 1;
      root.children.insert(root.children.begin(), info);
      // The insertion may have moved the children, so the pointer is taken anew from the front.
      string_info = &root.children.front();
    }
    if (string_info->children.empty()) {
      VersionBlock table;
      table.key = Hex8(language);
      table.type = 1;
      string_info->children.push_back(table);
    }
    // The strings are set in each table, so the texts are the same whichever language Windows
    // picks.
    for (VersionBlock& table : string_info->children) {
      SetString(table, u"FileDescription", strings.file_description);
      SetString(table, u"ProductName", strings.product_name);
    }
    std::string out;
    WriteVersionBlock(root, out);
    // The length field has 16 bits, so a larger block could not be described. The check comes
    // before the entry is replaced.
    if (out.size() > 0xFFFF) return Status::Error("the VERSIONINFO grows too large");
    entry.data = std::move(out);
  }
  if (found) return Status::Ok();
  std::string out;
  WriteVersionBlock(MinimalVersionInfo(), out);
  pe.SetResource({ResourceId::Number(kRtVersion), ResourceId::Number(1), 0, 0, std::move(out)});
  // The call recurses once at most: the resource just added makes the loop find a version entry,
  // and that path returns without coming back here.
  return SetVersionStrings(pe, strings);
}

// Looks up a value by a path such as \StringFileInfo\040904B0\ProductName, one child per part.
// Leading and doubled backslashes are skipped, and an empty path addresses the root itself.
Result<std::u16string> VersionString(const std::string& version_info, const std::u16string& path) {
  VersionBlock root;
  size_t next = 0;
  Status status = ParseVersionBlock(version_info, 0, version_info.size(), 0, root, next);
  if (!status.ok()) return status;
  const VersionBlock* block = &root;
  size_t start = 0;
  while (start < path.size()) {
    if (path[start] == u'\\') {
      ++start;
      continue;
    }
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string key = path.substr(start, end - start);
    const VersionBlock* found = nullptr;
    for (const VersionBlock& child : block->children) {
      // Keys are compared exactly, case included. The search does not stop at a hit, so of several
      // children with the same key the last one is taken.
      if (child.key == key) found = &child;
    }
    if (found == nullptr) return Status::Error("no such value");
    block = found;
    start = end;
  }
  std::u16string text;
  // Reads whole 16-bit units up to the terminator or the end of the value, ignoring an odd last
  // byte. The value is taken as text whatever type the block declares.
  for (size_t i = 0; i + 1 < block->value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(U16(block->value, i));
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace vask::pack
