/*
 * Pins down the text form of a client manifest by comparing whole strings: what the writer emits,
 * what the parser accepts and the exact message for each refusal. One sample manifest, built
 * unsorted, goes through the writer and back through the parser, and the sorted output is the
 * reference for both directions. Further tests cover optional parts, the scope of duplicate names
 * and how a digest becomes an object path. Everything runs in memory on literal text, with no
 * archive or client folder involved.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vask {
namespace {

// Stand-alone digests of the required shape, 64 lower-case hex digits; nothing here is hashed.
// They differ from each other, so a digest that lands on the wrong record shows up in a
// comparison.
const std::string kA(64, 'a');
const std::string kB = std::string(63, '0') + "b";
const std::string kC = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a new manifest on each call. It holds the edge values of the format: the largest 64-bit
// file size, the largest 32-bit entry size, zero sizes, names with line breaks or a blank, and an
// archive without entries.
TClientManifest Sample() {
  TClientManifest manifest;
  manifest.Patch = 42;
  // Out of order on purpose: the writer sorts.
  manifest.Files = {{"data/z.txt", 3, kA},
                    {"BGM/01.mp3", 0, kB},
                    {"line\nfeed and\rreturn.txt", 18446744073709551615u, kC},
                    {"with blank .txt", 1, kA}};
  // The archives are unsorted too, and so are the entries inside data.grf, so sorting has to
  // happen at both levels.
  manifest.Archives = {
      {"rdata.grf", 0x300, {{"data\\b.txt", 0x81, 4294967295u, 0, kC}}},
      {"data.grf",
       0x200,
       {{"data\\texture\\x.bmp", 0x01, 100, 40, kB},
        {"data\\a.txt", 0x05, 7, 16, kA},
        {"plain.txt", 0x01, 0, 8, kC}}},
      {"old/v1.grf", 0x103, {}},
  };
  return manifest;
}

// A backslash before the record word marks a name that is escaped. Only names holding a backslash,
// line feed or carriage return get it, so "plain.txt" and "with blank .txt" stay as they are. A
// blank needs no escape because the name is the last field and runs to the line end.
TEST(ClientManifestTest, WritesTheFormatSortedAndEscaped) {
  // The literals are escaped twice, once for C++ and once for the manifest: four backslashes here
  // are two in the text and one in the entry name.
  const std::string expected =
      "vask-manifest 1\n"
      "patch 42\n"
      "file 0 " +
      kB +
      " BGM/01.mp3\n"
      "file 3 " +
      kA +
      " data/z.txt\n"
      "\\file 18446744073709551615 " +
      kC +
      " line\\nfeed and\\rreturn.txt\n"
      "file 1 " +
      kA +
      " with blank .txt\n"
      "grf 0x200 data.grf\n"
      "\\entry 0x05 7 16 " +
      kA +
      " data\\\\a.txt\n"
      "\\entry 0x01 100 40 " +
      kB +
      " data\\\\texture\\\\x.bmp\n"
      "entry 0x01 0 8 " +
      kC +
      " plain.txt\n"
      "grf 0x103 old/v1.grf\n"
      "grf 0x300 rdata.grf\n"
      "\\entry 0x81 4294967295 0 " +
      kC + " data\\\\b.txt\n";
  EXPECT_EQ(Sample().Write(), expected);
}

// Comparing the text alone would miss a field that is misread and then written back the same wrong
// way, so single fields are checked as well.
TEST(ClientManifestTest, ReadsBackWhatItWritesByteForByte) {
  const std::string text = Sample().Write();
  const Result<TClientManifest> read = TClientManifest::Parse(text);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->Write(), text);
  EXPECT_EQ(read->Patch, 42u);
  ASSERT_EQ(read->Files.size(), 4u);
  EXPECT_EQ(read->Files[2].Name, "line\nfeed and\rreturn.txt");
  EXPECT_EQ(read->Files[2].Size, 18446744073709551615u);
  ASSERT_EQ(read->Archives.size(), 3u);
  // Indexes follow the sorted text, not Sample(): data.grf was second there and comes first here,
  // while rdata.grf moves from first to last.
  EXPECT_EQ(read->Archives[0].Name, "data.grf");
  EXPECT_EQ(read->Archives[0].Version, 0x200u);
  ASSERT_EQ(read->Archives[0].Entries.size(), 3u);
  const TManifestEntry& entry = read->Archives[0].Entries[1];
  EXPECT_EQ(entry.Name, "data\\texture\\x.bmp");
  EXPECT_EQ(entry.Flags, 1u);
  EXPECT_EQ(entry.RealSize, 100u);
  EXPECT_EQ(entry.StoredSize, 40u);
  EXPECT_EQ(entry.Sha256, kB);
  // old/v1.grf is followed directly by the next grf line, which must leave it with no entries
  // rather than take those of its neighbour.
  EXPECT_EQ(read->Archives[1].Entries.size(), 0u);
  EXPECT_EQ(read->Archives[2].Entries[0].Flags, 0x81u);
}

// Carriage returns before the line feeds are dropped on reading and not written again, so this
// text does not come back byte for byte. A missing patch line leaves Patch unset, which differs
// from patch 0, and the writer then omits the line.
TEST(ClientManifestTest, ReadsCarriageReturnLineEndsAndNoPatch) {
  const std::string text = "vask-manifest 1\r\nfile 3 " + kA + " a.txt\r\ngrf 0x200 d.grf\r\n";
  const Result<TClientManifest> read = TClientManifest::Parse(text);
  ASSERT_TRUE(read) << read.message();
  EXPECT_FALSE(read->Patch);
  EXPECT_EQ(read->Write(), "vask-manifest 1\nfile 3 " + kA + " a.txt\ngrf 0x200 d.grf\n");
}

TEST(ClientManifestTest, AnEmptyClientIsTheHeaderAlone) {
  EXPECT_EQ(TClientManifest().Write(), "vask-manifest 1\n");
  const Result<TClientManifest> read = TClientManifest::Parse("vask-manifest 1\n");
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(*read, TClientManifest());
}

TEST(ClientManifestTest, RefusesMalformedManifestsSayingWhy) {
  // These pieces are joined into cases that each break one rule. "file" and "entry" stop after the
  // blank before the name, so a case can supply just the name and line end.
  const std::string h = "vask-manifest 1\n";
  const std::string file = "file 3 " + kA + " ";
  const std::string grf = "grf 0x200 d.grf\n";
  const std::string entry = "entry 0x01 3 5 " + kA + " ";
  struct Case {
    std::string text;
    std::string error;
  };
  // Several cases sit one step past a limit: 4294967296 for 32 bits, 18446744073709551616 for 64
  // bits, and a name of 255 bytes where 254 fit. Files and archives share one set of names, hence
  // the d.grf clash. A backslash is refused in a file name even when properly escaped, but it is
  // the normal separator in entry names.
  const std::vector<Case> cases = {
      {"", "line 1: empty, not a client manifest"},
      {"vask-manifest 2\n", "line 1: not a client manifest (no \"vask-manifest 1\" line)"},
      {"file 3 " + kA + " a\n", "line 1: not a client manifest (no \"vask-manifest 1\" line)"},
      {"vask-manifest 1", "line 1: no line end (the file is cut short?)"},
      {h + file + "a.txt", "line 2: no line end (the file is cut short?)"},
      {h + "\n", "line 2: an empty line"},
      {h + "folder 0x1 a\n", "line 2: an unknown record \"folder\""},
      {h + "File 3 " + kA + " a\n", "line 2: an unknown record \"File\""},
      {h + entry + "x.txt\n", "line 2: an entry before any grf record"},
      {h + file + "a\n" + "patch 1\n", "line 3: a second patch record, or one after other records"},
      {h + "patch 1\npatch 2\n", "line 3: a second patch record, or one after other records"},
      {h + "patch -1\n", "line 2: the patch number is not a decimal number up to 4294967295"},
      {h + "patch 4294967296\n",
       "line 2: the patch number is not a decimal number up to 4294967295"},
      {h + "patch 07\n", "line 2: the patch number is not a decimal number up to 4294967295"},
      {h + "patch\n", "line 2: the patch number is not a decimal number up to 4294967295"},
      {h + "\\patch 1\n", "line 2: a \"\\\" before a record without a name"},
      {h + "file 3 " + kA + "\n", "line 2: the file record has too few fields"},
      {h + "grf 0x200\n", "line 2: the grf record has too few fields"},
      {h + grf + "entry 0x01 3 " + kA + " x\n", "line 3: the entry record has too few fields"},
      {h + grf + "entry 0x01 3 5 " + kA.substr(1) + "g x\n",
       "line 3: the SHA-256 is not 64 lower-case hex digits"},
      {h + "file 3x " + kA + " a\n", "line 2: the size is not a decimal number"},
      {h + "file 18446744073709551616 " + kA + " a\n", "line 2: the size is not a decimal number"},
      {h + "file  3 " + kA + " a\n", "line 2: the size is not a decimal number"},
      {h + "file 3 " + std::string(64, 'A') + " a\n",
       "line 2: the SHA-256 is not 64 lower-case hex digits"},
      {h + "file 3 " + kA + "0 a\n", "line 2: the SHA-256 is not 64 lower-case hex digits"},
      {h + file + "\n", "line 2: the name is empty"},
      {h + file + "a\n" + file + "a\n", "line 3: a duplicate file or archive name"},
      {h + file + "d.grf\n" + grf, "line 3: a duplicate file or archive name"},
      {h + grf + grf, "line 3: a duplicate file or archive name"},
      {h + file + "../up.txt\n", "line 2: the name leads to a parent folder"},
      {h + file + "data/../../up.txt\n", "line 2: the name leads to a parent folder"},
      {h + file + "/etc/passwd\n", "line 2: the name is an absolute path"},
      {h + file + "C:x.txt\n", "line 2: the name has a drive prefix"},
      {h + file + "data\\a.txt\n", "line 2: the name holds a \"\\\""},
      {h + "\\" + file + "data\\\\a.txt\n", "line 2: the name holds a \"\\\""},
      {h + file + "data//a.txt\n", "line 2: the name has an empty or \".\" folder part"},
      {h + file + "data/./a.txt\n", "line 2: the name has an empty or \".\" folder part"},
      {h + file + "data/\n", "line 2: the name has an empty or \".\" folder part"},
      {h + file + "data/con.txt\n", "line 2: the name names a device"},
      {h + grf + entry + std::string("a\0b\n", 4), "line 3: the name has a zero byte inside"},
      {h + "\\" + file + "a\\tb\n", "line 2: a bad escape in the name"},
      {h + "\\" + file + "ab\\\n", "line 2: a bad escape in the name"},
      {h + "grf 200 d.grf\n", "line 2: the version is not 0x and lower-case hex digits"},
      {h + "grf 0x20G d.grf\n", "line 2: the version is not 0x and lower-case hex digits"},
      {h + "grf 0X200 d.grf\n", "line 2: the version is not 0x and lower-case hex digits"},
      {h + "grf 0x100000000 d.grf\n", "line 2: the version is not 0x and lower-case hex digits"},
      {h + "grf 0x200 ../d.grf\n", "line 2: the name leads to a parent folder"},
      {h + grf + "entry 0x100 3 5 " + kA + " x\n",
       "line 3: the flags are not 0x and up to two lower-case hex digits"},
      {h + grf + "entry 1 3 5 " + kA + " x\n",
       "line 3: the flags are not 0x and up to two lower-case hex digits"},
      {h + grf + "entry 0x01 4294967296 5 " + kA + " x\n",
       "line 3: a size is not a decimal number up to 4294967295"},
      {h + grf + "entry 0x01 3 -5 " + kA + " x\n",
       "line 3: a size is not a decimal number up to 4294967295"},
      {h + grf + entry + "x\n" + entry + "x\n", "line 4: a duplicate entry name in its archive"},
      {h + grf + "\\" + entry + "..\\\\x\n", "line 3: the name leads to a parent folder"},
      {h + grf + entry + std::string(255, 'n') + "\n",
       "line 3: the name is longer than the 254 bytes an archive table record holds"},
  };
  for (const Case& c : cases) {
    // PrintToString makes line breaks and the zero byte visible when a case fails.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Result<TClientManifest> read = TClientManifest::Parse(c.text);
    // A case that parses by mistake ends the whole test here, because there would be no message to
    // compare; a wrong message only marks a failure and the loop goes on.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.message(), c.error);
  }
}

// Entry names need to be unique only within their own archive. The text is already sorted and
// escaped as the writer would do it, so it must come back unchanged.
TEST(ClientManifestTest, EntryNamesRepeatAcrossArchives) {
  const std::string entry = "\\entry 0x01 3 5 " + kA + " data\\\\x.txt\n";
  const std::string text =
      "vask-manifest 1\ngrf 0x200 a.grf\n" + entry + "grf 0x200 b.grf\n" + entry;
  const Result<TClientManifest> read = TClientManifest::Parse(text);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->Write(), text);
}

// The first two pairs of digits become folders, so 0123... lies under 01/23. The ".z" ending keeps
// a file and an entry with the same digest from sharing one object.
TEST(ClientManifestTest, ObjectPathsKeepFilesAndEntriesApart) {
  EXPECT_EQ(EntryObjectPath(kC), "objects/01/23/" + kC);
  EXPECT_EQ(FileObjectPath(kC), "objects/01/23/" + kC + ".z");
  EXPECT_EQ(ObjectPath(TManifestEntry{"x", 1, 1, 1, kA}), "objects/aa/aa/" + kA);
  EXPECT_EQ(ObjectPath(TManifestFile{"x", 1, kA}), "objects/aa/aa/" + kA + ".z");
  // A digest of the wrong length or in upper case gives an empty path instead of a partial one;
  // "ab" would be too short to supply both folders.
  for (const std::string& bad :
       {std::string(), std::string("ab"), std::string(64, 'A'), kA + "a"}) {
    EXPECT_EQ(EntryObjectPath(bad), "") << bad;
    EXPECT_EQ(FileObjectPath(bad), "") << bad;
  }
}

}  // namespace
}  // namespace vask
