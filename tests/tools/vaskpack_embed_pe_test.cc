// The resource editor behind `vaskpack embed` for Windows programs: what it
// writes it reads back the same, the file around the resources stays as it
// was (symbol table, overlay it does not know), and damaged programs and
// icon files are refused without reading outside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/embedded_archive.h"
#include "platform/file.h"
#include "support/case_name.h"
#include "vaskpack/pe_resources.h"

namespace vask::pack {
namespace {

constexpr size_t kPe = 0x40;
constexpr size_t kCoff = kPe + 4;
constexpr size_t kOptional = kCoff + 20;
constexpr size_t kDirectories = kOptional + 112;
constexpr size_t kSectionTable = kOptional + 240;
constexpr size_t kTextRaw = 0x400;
constexpr size_t kTextEnd = 0x600;

void Put16(std::string& s, size_t at, uint16_t v) { StoreLE16(s.data() + at, v); }
void Put32(std::string& s, size_t at, uint32_t v) { StoreLE32(s.data() + at, v); }
uint32_t Get32(const std::string& s, size_t at) { return LoadLE32(s.data() + at); }

// The least PE32+ program: headers and one code section. With `symbols`,
// a COFF symbol table and string table behind the section, as mingw leaves
// them.
std::string TinyProgram(bool symbols = false) {
  std::string b(kTextEnd, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  b.replace(kPe, 4, std::string("PE\0\0", 4));
  Put16(b, kCoff, 0x8664);
  Put16(b, kCoff + 2, 1);
  Put16(b, kCoff + 16, 240);
  Put16(b, kCoff + 18, 0x22);
  Put16(b, kOptional, 0x20B);
  Put32(b, kOptional + 32, 0x1000);
  Put32(b, kOptional + 36, 0x200);
  Put32(b, kOptional + 56, 0x2000);
  Put32(b, kOptional + 60, 0x400);
  Put16(b, kOptional + 68, 3);
  Put32(b, kOptional + 108, 16);
  b.replace(kSectionTable, 5, ".text");
  Put32(b, kSectionTable + 8, 0x10);
  Put32(b, kSectionTable + 12, 0x1000);
  Put32(b, kSectionTable + 16, 0x200);
  Put32(b, kSectionTable + 20, kTextRaw);
  Put32(b, kSectionTable + 36, 0x60000020);
  b[kTextRaw] = '\xC3';
  if (symbols) {
    Put32(b, kCoff + 8, kTextEnd);
    Put32(b, kCoff + 12, 2);
    b += std::string(36, 'S');
    std::string strings;
    AppendLE32(strings, 12);
    strings += std::string("debug_x\0", 8);
    b += strings;
  }
  return b;
}

ResourceEntry Entry(ResourceId type, ResourceId name, uint16_t language, std::string data) {
  return ResourceEntry{std::move(type), std::move(name), language, 0, std::move(data)};
}

std::string Written(std::string program, const std::vector<ResourceEntry>& entries) {
  auto pe = PeFile::Parse(std::move(program));
  EXPECT_TRUE(pe.ok()) << pe.message();
  if (!pe.ok()) return std::string();
  for (const ResourceEntry& e : entries) pe->SetResource(e);
  auto out = pe->Write();
  EXPECT_TRUE(out.ok()) << out.message();
  return out.ok() ? *out : std::string();
}

// The PE checksum computed the plain way, for comparison (of a file of even
// length, as every written one is).
uint32_t Checksum(std::string file) {
  Put32(file, kOptional + 64, 0);
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += LoadLE16(file.data() + i);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint32_t>(sum + file.size());
}

const std::vector<ResourceEntry> kEntries = {
    Entry(ResourceId::Number(kRtRcdata), ResourceId::Text(u"config"), 0, "archive bytes"),
    Entry(ResourceId::Number(kRtRcdata), ResourceId::Number(7), 1033, std::string(1000, 'x')),
    Entry(ResourceId::Number(kRtRcdata), ResourceId::Text(u"ABC"), 0, "abc"),
    Entry(ResourceId::Text(u"CUSTOM"), ResourceId::Number(1), 0, "odd length"),
    Entry(ResourceId::Number(kRtRcdata), ResourceId::Number(7), 1031, "de"),
};

TEST(PeResourceTest, WhatIsWrittenReadsBackInDirectoryOrder) {
  const std::string out = Written(TinyProgram(), kEntries);
  auto back = PeFile::Parse(out);
  ASSERT_TRUE(back.ok()) << back.message();
  // Named types and names before numbered ones, numbers and languages up.
  std::vector<std::string> order;
  for (const ResourceEntry& e : back->resources()) order.push_back(e.data);
  EXPECT_EQ(order, (std::vector<std::string>{"odd length", "abc", "archive bytes", "de",
                                             std::string(1000, 'x')}));
  for (const ResourceEntry& e : kEntries) {
    const ResourceEntry* found = back->FindResource(e.type, e.name, e.language);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data, e.data);
  }
  // The code section is untouched; the resources are a new last section.
  EXPECT_EQ(out.substr(0, kTextEnd).substr(kTextRaw), TinyProgram().substr(kTextRaw));
  EXPECT_EQ(LoadLE16(out.data() + kCoff + 2), 2);
  const size_t rsrc = kSectionTable + 40;
  EXPECT_EQ(out.substr(rsrc, 8), std::string(".rsrc\0\0\0", 8));
  EXPECT_EQ(Get32(out, rsrc + 12), 0x2000u) << "the next page after .text";
  EXPECT_EQ(Get32(out, rsrc + 20), kTextEnd);
  EXPECT_EQ(Get32(out, rsrc + 36), 0x40000040u);
  EXPECT_EQ(Get32(out, kDirectories + 16), 0x2000u);
  EXPECT_EQ(Get32(out, kDirectories + 20), Get32(out, rsrc + 8));
  EXPECT_EQ(Get32(out, kOptional + 56), 0x2000u + (Get32(out, rsrc + 8) + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(out.size() % 0x200, 0u);
  EXPECT_EQ(Get32(out, kOptional + 64), Checksum(out));
}

TEST(PeResourceTest, WritingAgainReplacesTheLastSectionInPlace) {
  const std::string once = Written(TinyProgram(), kEntries);
  const std::string twice = Written(once, {});
  EXPECT_EQ(twice, once) << "the same resources, the same bytes";

  const std::string smaller =
      Written(once, {Entry(ResourceId::Number(kRtRcdata), ResourceId::Text(u"CONFIG"), 0, "new")});
  auto back = PeFile::Parse(smaller);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(LoadLE16(smaller.data() + kCoff + 2), 2) << "no third section";
  EXPECT_EQ(back->resources().size(), kEntries.size()) << "names match without case";
  EXPECT_EQ(back->FindResource(ResourceId::Number(kRtRcdata), ResourceId::Text(u"config"), 0)->data,
            "new");
}

struct OverlayCase {
  std::string name;
  bool symbols;
  std::string overlay;  // behind the image; "T" an archive trailer, "C" a certificate
  std::string kept;     // what stays of it, in front of the resources
};

class PeOverlayTest : public testing::TestWithParam<OverlayCase> {};

std::string Trailer(const std::string& before, const std::string& archive) {
  std::string bytes = archive;
  bytes.append(kEmbeddedTrailerMagic, sizeof kEmbeddedTrailerMagic);
  AppendLE64(bytes, before.size());
  AppendLE64(bytes, archive.size());
  return bytes;
}

TEST_P(PeOverlayTest, OnlyRecognisedOverlayIsDropped) {
  const OverlayCase& c = GetParam();
  const std::string image = TinyProgram(c.symbols);
  std::string file = image;
  for (char part : c.overlay) {
    if (part == 'T') {
      file += Trailer(file, "old archive");
    } else if (part == 'C') {
      Put32(file, kDirectories + 32, static_cast<uint32_t>(file.size()));
      Put32(file, kDirectories + 36, 24);
      file += std::string(24, 'C');
    } else {
      file += part;
    }
  }
  const std::string out = Written(file, kEntries);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Get32(out, kDirectories + 32), 0u) << "no certificate entry is left";
  EXPECT_EQ(Get32(out, kDirectories + 36), 0u);
  const size_t rsrc = kSectionTable + 40;
  const size_t raw = Get32(out, rsrc + 20);
  EXPECT_EQ(out.substr(kTextEnd, image.size() - kTextEnd), image.substr(kTextEnd));
  EXPECT_EQ(out.substr(image.size(), c.kept.size()), c.kept);
  EXPECT_EQ(raw, (image.size() + c.kept.size() + 0x1FF) / 0x200 * 0x200);
  EXPECT_EQ(out.size(), raw + Get32(out, rsrc + 16)) << "nothing behind the resources";
  EXPECT_EQ(Get32(out, kCoff + 8), c.symbols ? kTextEnd : 0u) << "the symbol table stays put";
  // Behind the resources nothing stays; the next write replaces them.
  EXPECT_EQ(Written(out, {}), out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeOverlayTest,
    testing::Values(OverlayCase{"Nothing", false, "", ""},
                    OverlayCase{"ArchiveTrailer", false, "T", ""},
                    OverlayCase{"Certificate", false, "C", ""},
                    OverlayCase{"TrailerBehindCertificate", false, "CT", ""},
                    OverlayCase{"SymbolTable", true, "", ""},
                    OverlayCase{"SymbolTableAndTrailer", true, "T", ""},
                    OverlayCase{"UnknownBytes", false, "installer data", "installer data"},
                    OverlayCase{"UnknownBytesBeforeATrailer", false, "data!T", "data!"}),
    test::CaseName());

TEST(PeResourceTest, AProgramWithoutRoomForASectionHeaderIsRefused) {
  std::string program = TinyProgram();
  program.replace(kSectionTable + 40, 8, "occupied");
  auto pe = PeFile::Parse(program);
  ASSERT_TRUE(pe.ok()) << pe.message();
  auto out = pe->Write();
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.message().find("no room for one more section header"), std::string::npos)
      << out.message();
}

// --- Damaged programs. The resource section written for kEntries starts
// at kTextEnd, its root directory first. ---

struct DamageCase {
  std::string name;
  void (*damage)(std::string& file);
  std::string reason;  // part of the message
};

class PeDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(PeDamageTest, IsRefused) {
  std::string file = Written(TinyProgram(), kEntries);
  ASSERT_EQ(Get32(file, kSectionTable + 40 + 20), kTextEnd);
  GetParam().damage(file);
  auto pe = PeFile::Parse(file);
  ASSERT_FALSE(pe.ok());
  EXPECT_NE(pe.message().find(GetParam().reason), std::string::npos) << pe.message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeDamageTest,
    testing::Values(
        DamageCase{"Empty", [](std::string& f) { f.clear(); }, "no DOS header"},
        DamageCase{"DosHeaderCut", [](std::string& f) { f.resize(0x30); }, "no DOS header"},
        DamageCase{"PeHeaderCut", [](std::string& f) { f.resize(kCoff + 10); }, "PE header"},
        DamageCase{"PeHeaderPastTheEnd", [](std::string& f) { Put32(f, 0x3C, 0xFFFFFFF0); },
                   "PE header"},
        DamageCase{"NoSignature", [](std::string& f) { f[kPe] = 'X'; }, "no PE signature"},
        DamageCase{"OptionalHeaderCut", [](std::string& f) { f.resize(kOptional + 40); },
                   "optional header"},
        DamageCase{"UnknownMagic", [](std::string& f) { Put16(f, kOptional, 0x107); }, "magic"},
        DamageCase{"NoResourceDirectoryEntry", [](std::string& f) { Put32(f, kOptional + 108, 2); },
                   "resource directory"},
        DamageCase{"DirectoryCountPastTheHeader",
                   [](std::string& f) { Put32(f, kOptional + 108, 0x10000000); },
                   "resource directory"},
        DamageCase{"ZeroFileAlignment", [](std::string& f) { Put32(f, kOptional + 36, 0); },
                   "alignment"},
        DamageCase{"HugeSectionCount", [](std::string& f) { Put16(f, kCoff + 2, 0xFFFF); },
                   "sections"},
        DamageCase{"SectionTablePastTheEnd", [](std::string& f) { f.resize(kSectionTable + 60); },
                   "section table"},
        DamageCase{"SectionDataPastTheEnd",
                   [](std::string& f) { Put32(f, kSectionTable + 16, 0x7FFFFFFF); },
                   "past the end"},
        DamageCase{"ResourcesOutsideEverySection",
                   [](std::string& f) { Put32(f, kDirectories + 16, 0x900000); },
                   "outside every section"},
        DamageCase{"RootPointsAtItself",
                   [](std::string& f) { Put32(f, kTextEnd + 20, 0x80000000); }, "loop"},
        DamageCase{"HugeEntryCount", [](std::string& f) { Put16(f, kTextEnd + 14, 0xFFFF); },
                   "past the resources"},
        DamageCase{"NameStringPastTheEnd",
                   [](std::string& f) { Put32(f, kTextEnd + 16, 0x8FFFFFF0); },
                   "past the resources"},
        DamageCase{"TypeWithoutNames", [](std::string& f) { Put32(f, kTextEnd + 20, 0x10); },
                   "without names"},
        DamageCase{"DataOutsideEverySection",
                   [](std::string& f) {
                     // The first data entry follows the directories; find it by
                     // its size field, 10 for "odd length".
                     for (size_t at = kTextEnd; at + 8 < f.size(); at += 8) {
                       if (Get32(f, at + 4) == 10 && Get32(f, at) >= 0x2000) {
                         Put32(f, at, 0xFFFFFFF0);
                         return;
                       }
                     }
                   },
                   "outside every section"}),
    test::CaseName());

// --- Icons and version strings. ---

std::string IcoFile(const std::vector<std::string>& images) {
  std::string ico;
  AppendLE16(ico, 0);
  AppendLE16(ico, 1);
  AppendLE16(ico, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    ico += static_cast<char>(16 * (i + 1));
    ico += static_cast<char>(16 * (i + 1));
    ico += std::string(2, '\0');
    AppendLE16(ico, 1);
    AppendLE16(ico, 32);
    AppendLE32(ico, static_cast<uint32_t>(images[i].size()));
    AppendLE32(ico, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& image : images) ico += image;
  return ico;
}

size_t CountOfType(const PeFile& pe, uint16_t type) {
  size_t n = 0;
  for (const ResourceEntry& e : pe.resources()) n += e.type.Matches(ResourceId::Number(type));
  return n;
}

TEST(PeIconTest, TheFirstGroupIsReplacedWithItsNameAndItsOldImagesGo) {
  auto pe = PeFile::Parse(Written(TinyProgram(), {}));
  ASSERT_TRUE(pe.ok());
  // A program as windres makes it: a group "MAINICON" of two images, a
  // second group after it with an image of its own.
  std::string group;
  AppendLE16(group, 0);
  AppendLE16(group, 1);
  AppendLE16(group, 2);
  for (uint16_t id : {1, 2}) {
    group += std::string(8, '\0');
    AppendLE32(group, 4);
    AppendLE16(group, id);
  }
  pe->SetResource(
      Entry(ResourceId::Number(kRtGroupIcon), ResourceId::Text(u"MAINICON"), 1033, group));
  pe->SetResource(Entry(ResourceId::Number(kRtIcon), ResourceId::Number(1), 1033, "old1"));
  pe->SetResource(Entry(ResourceId::Number(kRtIcon), ResourceId::Number(2), 1033, "old2"));
  pe->SetResource(Entry(ResourceId::Number(kRtIcon), ResourceId::Number(3), 1033, "other"));
  pe->SetResource(Entry(ResourceId::Number(kRtGroupIcon), ResourceId::Number(9), 1033, "x"));

  auto images = ParseIcoFile(IcoFile({"image one", "image two!", "three"}));
  ASSERT_TRUE(images.ok()) << images.message();
  ASSERT_TRUE(ReplaceIcon(*pe, *images).ok());
  ASSERT_TRUE(ReplaceIcon(*pe, *images).ok()) << "again: no images pile up";
  auto back = PeFile::Parse(*pe->Write());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(CountOfType(*back, kRtIcon), 4u) << "three new, the other group's one";
  EXPECT_EQ(CountOfType(*back, kRtGroupIcon), 2u);
  const ResourceEntry* main =
      back->FindResource(ResourceId::Number(kRtGroupIcon), ResourceId::Text(u"MAINICON"), 1033);
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->data.size(), 6u + 3 * 14);
  EXPECT_EQ(LoadLE16(main->data.data() + 4), 3);
  for (size_t i = 0; i < 3; ++i) {
    const char* entry = main->data.data() + 6 + 14 * i;
    EXPECT_EQ(static_cast<unsigned char>(entry[0]), 16 * (i + 1));
    const ResourceEntry* image = back->FindResource(ResourceId::Number(kRtIcon),
                                                    ResourceId::Number(LoadLE16(entry + 12)), 1033);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data, (*images)[i].data);
    EXPECT_EQ(LoadLE32(entry + 8), image->data.size());
  }
  EXPECT_NE(back->FindResource(ResourceId::Number(kRtIcon), ResourceId::Number(3), 1033), nullptr);
}

TEST(PeIconTest, DamagedIconFilesAreRefused) {
  const std::string good = IcoFile({"abc"});
  std::string past_end = good;
  Put32(past_end, 6 + 12, 0x7FFFFFFF);
  std::string huge_count = good;
  Put16(huge_count, 4, 0xFFFF);
  std::string cursor = good;
  Put16(cursor, 2, 2);
  for (const std::string& bad :
       {std::string(), std::string("\0\0\1", 3), past_end, huge_count, cursor, IcoFile({})}) {
    EXPECT_FALSE(ParseIcoFile(bad).ok()) << testing::PrintToString(bad);
  }
  EXPECT_TRUE(ParseIcoFile(good).ok());
}

TEST(PeVersionTest, StringsAreSetInAVersionInfoMadeOrFound) {
  auto pe = PeFile::Parse(Written(TinyProgram(), {}));
  ASSERT_TRUE(pe.ok());
  ASSERT_TRUE(SetVersionStrings(*pe, {u"Mein Server", u"Patcher f\u00FCr Mein Server"}).ok());
  ASSERT_TRUE(SetVersionStrings(*pe, {u"Zweiter Name", u""}).ok()) << "changes, keeps the rest";
  auto back = PeFile::Parse(*pe->Write());
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(CountOfType(*back, kRtVersion), 1u);
  const std::string& info = back->resources().front().data;
  EXPECT_EQ(LoadLE16(info.data()), info.size()) << "the root's length is the whole block";
  auto name = VersionString(info, u"\\StringFileInfo\\040904B0\\ProductName");
  ASSERT_TRUE(name.ok()) << name.message();
  EXPECT_EQ(*name, u"Zweiter Name");
  auto description = VersionString(info, u"\\StringFileInfo\\040904B0\\FileDescription");
  ASSERT_TRUE(description.ok());
  EXPECT_EQ(*description, u"Patcher f\u00FCr Mein Server");
}

TEST(PeVersionTest, ADamagedVersionInfoIsRefused) {
  auto pe = PeFile::Parse(Written(TinyProgram(), {}));
  ASSERT_TRUE(pe.ok());
  std::string info;
  AppendLE16(info, 200);  // longer than the block
  AppendLE16(info, 0);
  AppendLE16(info, 0);
  pe->SetResource(Entry(ResourceId::Number(kRtVersion), ResourceId::Number(1), 0, info));
  EXPECT_FALSE(SetVersionStrings(*pe, {u"x", u""}).ok());
}

// The real programs of the Windows build: a mingw executable, not stripped.
TEST(PeResourceTest, ARealProgramRoundTrips) {
#ifdef _WIN32
  const std::string path = VASKPATCHER_CLI_PATH;
#else
  const char* dir = std::getenv("VASK_WINDOWS_BUILD_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VASK_WINDOWS_BUILD_DIR names no Windows build";
  const std::string path = std::string(dir) + "/vaskpatcher-cli.exe";
#endif
  auto program = ReadWholeFile(path);
  ASSERT_TRUE(program.ok()) << program.message();
  auto pe = PeFile::Parse(*program);
  ASSERT_TRUE(pe.ok()) << pe.message();
  const size_t before = pe->resources().size();
  pe->SetResource(kEntries[0]);
  auto out = pe->Write();
  ASSERT_TRUE(out.ok()) << out.message();
  auto back = PeFile::Parse(*out);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->resources().size(), before + 1);
  EXPECT_EQ(out->substr(0, 0x3C), program->substr(0, 0x3C));
  const uint32_t symbols = LoadLE32(program->data() + LoadLE32(program->data() + 0x3C) + 12);
  if (symbols != 0) {
    EXPECT_EQ(out->substr(symbols, 64), program->substr(symbols, 64))
        << "the symbol table stays where the header says";
  }
}

}  // namespace
}  // namespace vask::pack
