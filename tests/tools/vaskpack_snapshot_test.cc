// Runs the real `vaskpack release snapshot` on a client made in a temporary
// folder with the tool's own archive writer, and reads what it wrote back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/file.h"
#include "platform/inflate.h"
#include "platform/sha256.h"
#include "support/grf_contents.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

#ifdef VASKPACK_PATH

using test::ExpectOneLineError;
using test::ToolRun;

// The files of a folder tree, "/" between folders, for what the store holds.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> names;
  const std::filesystem::path root(folder);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // Folders are passed over, so an empty one does not show up in a comparison.
    if (item.is_regular_file()) {
      // generic_string writes "/" on Windows too; without it the names would not match the object
      // paths taken from a manifest.
      names.insert(std::filesystem::relative(item.path(), root).generic_string());
    }
  }
  return names;
}

// Keeps a record in files_ of what the client should contain while building it, then holds the
// written manifest and store against that record and against the archives themselves.
class VaskpackSnapshotIntegrationTest : public testing::Test {
 protected:
  ToolRun Vaskpack(const std::vector<std::string>& args) {
    return test::RunTool(VASKPACK_PATH, args, dir_);
  }

  // ASSERT leaves this helper alone, not the test that called it, so a failed setup step is
  // reported and the following steps still run.
  void Run(const std::vector<std::string>& args) {
    const ToolRun run = Vaskpack(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // A loose file of the client, remembered for the check.
  void WriteFile(const std::string& name, const std::string& bytes, bool kept = true) {
    dir_.Write("client/" + name, bytes);
    // An excluded file is written but not recorded, so CheckSnapshot reports it as "not a file of
    // the client" if the tool lists it. Writing a name a second time replaces the expected bytes.
    if (kept) files_[name] = bytes;
  }

  // Entries go in through `vaskpack grf add` from files outside the client.
  void AddEntry(const std::string& archive, const std::string& entry, const std::string& bytes) {
    // The counter gives each source a name of its own (in/0, in/1, ...). They lie beside the
    // client folder, because inside it they would be listed as loose files.
    const std::string source = "in/" + std::to_string(added_++);
    dir_.Write(source, bytes);
    // Adding a name that the archive already has replaces that entry: the later test changes c.spr
    // this way and still counts five entries.
    Run({"grf", "add", client_ + archive, entry + "=" + dir_ / source});
  }

  // Builds seven recorded files with six different contents, and five entries with four. The
  // object counts expected in the tests come from these numbers, so a new file or entry here means
  // changing them as well.
  void MakeClient() {
    // The length 5 is given because the bytes include a zero, at which a plain literal would be
    // cut off.
    WriteFile("Setup.exe", std::string("MZ\0\x01\xff", 5) + std::string(3000, 'x'));
    WriteFile("data/clientinfo.xml", "<clientinfo/>\r\n");
    WriteFile("BGM/01.mp3", std::string(5000, '\x7f'));
    WriteFile("BGM/02.mp3", std::string(5000, '\x7f'));  // the same content: one object
    WriteFile("data/keep.log", "a log below a folder: *.log is for the top");
    // Empty contents count too: this file and the empty entry below each have an object in the
    // store.
    WriteFile("empty.txt", "");
    WriteFile("notes with blanks.txt", "loose");
    WriteFile("save/option.lua", "excluded", false);
    WriteFile("save/deep/more.lua", "excluded too", false);
    WriteFile("ScreenShot/shot0001.jpg", "excluded by a pattern in another case", false);
    WriteFile("errors.log", "excluded", false);
    Run({"grf", "new", client_ + "data.grf"});
    AddEntry("data.grf", "data\\texture\\a.bmp", std::string(4000, 'a'));
    AddEntry("data.grf", "data\\b.txt", "loose");  // a file's bytes too, kept apart
    AddEntry("data.grf", "data\\empty.txt", "");
    // The extension in capitals and the other version check that archives are recognised whatever
    // their case, and that the manifest takes the version from each archive.
    Run({"grf", "new", client_ + "rdata.GRF", "--version", "0x300"});
    AddEntry("rdata.GRF", "data\\sprite\\c.spr", std::string(700, 'c') + "d");
    AddEntry("rdata.GRF", "data\\texture\\a.bmp", std::string(4000, 'a'));
  }

  std::vector<std::string> SnapshotArgs(const std::string& patch) {
    return {"release",   "snapshot", dir_ / "client", out_,           "--patch",   patch,
            "--exclude", "save",     "--exclude",     "screenshot/*", "--exclude", "*.log"};
  }

  // The manifest names exactly the client's files and entries, each with
  // what it holds, and the store holds every object it names, whole.
  void CheckSnapshot(uint32_t patch, TClientManifest& read) {
    const Result<std::string> text = ReadWholeFile(out_ + "/client.manifest");
    ASSERT_TRUE(text) << text.message();
    const Result<TClientManifest> manifest = TClientManifest::Parse(*text);
    ASSERT_TRUE(manifest) << manifest.message();
    // Handed out before the detailed checks, so the caller has the manifest even if one of them
    // stops this helper early.
    read = *manifest;
    // Writing the parsed manifest must give the same bytes again, which shows that the parser
    // dropped nothing and that the tool wrote the one form the library writes.
    EXPECT_EQ(manifest->Write(), *text);
    EXPECT_EQ(manifest->Patch, patch);

    std::map<std::string, std::string> listed;
    for (const TManifestFile& file : manifest->Files) {
      SCOPED_TRACE(file.Name);
      listed[file.Name] = file.Sha256;
      const auto found = files_.find(file.Name);
      if (found == files_.end()) {
        // Goes on to the next file, since there is nothing to compare this one with and `found`
        // must not be read.
        ADD_FAILURE() << "not a file of the client";
        continue;
      }
      EXPECT_EQ(file.Size, found->second.size());
      EXPECT_EQ(file.Sha256, Sha256::HexOf(found->second));
      // The manifest names the hash of the plain content, while the object holds it compressed
      // with zlib. It therefore has to be inflated before the two can be compared.
      const Result<std::string> object = ReadWholeFile(out_ + "/" + ObjectPath(file));
      ASSERT_TRUE(object) << object.message();
      std::string inflated;
      EXPECT_TRUE(InflateToString(*object, InflateFormat::kZlib, kNoInflateLimit, inflated));
      EXPECT_EQ(inflated, found->second);
    }
    // Each listed name was looked up in files_ above, so equal counts mean that none of the
    // client's files is missing. The map keeps a name listed twice from making up for one left
    // out.
    EXPECT_EQ(listed.size(), files_.size());

    EXPECT_EQ(manifest->Archives.size(), 2u);
    const std::map<std::string, uint32_t> versions = {{"data.grf", 0x200}, {"rdata.GRF", 0x300}};
    for (const TManifestArchive& archive : manifest->Archives) {
      SCOPED_TRACE(archive.Name);
      // Must hold before versions.at below, which throws for an unknown name.
      ASSERT_TRUE(versions.contains(archive.Name));
      uint32_t version = 0;
      // Reads the archive on its own, so the manifest is compared with the real file and not with
      // the tool's view of it.
      const test::GrfStored stored = test::ReadGrfStored(client_ + archive.Name, &version);
      EXPECT_EQ(archive.Version, versions.at(archive.Name));
      EXPECT_EQ(archive.Version, version);
      EXPECT_EQ(archive.Entries.size(), stored.size());
      for (const TManifestEntry& entry : archive.Entries) {
        SCOPED_TRACE(entry.Name);
        const auto found = stored.find(entry.Name);
        ASSERT_NE(found, stored.end());
        EXPECT_EQ(entry.Flags, found->second.flags);
        EXPECT_EQ(entry.RealSize, found->second.real_size);
        EXPECT_EQ(entry.StoredSize, found->second.stored.size());
        // Unlike a loose file, an entry is hashed in the form in which the archive stores it, and
        // its object is those bytes as they are. That is why nothing is inflated here, and why
        // "loose" as a file and as an entry gives two objects.
        EXPECT_EQ(entry.Sha256, Sha256::HexOf(found->second.stored));
        const Result<std::string> object = ReadWholeFile(out_ + "/" + ObjectPath(entry));
        ASSERT_TRUE(object) << object.message();
        EXPECT_EQ(*object, found->second.stored);
      }
    }
  }

  // Every object path the manifest names, with the manifest itself.
  static std::set<std::string> Named(const TClientManifest& manifest) {
    // The manifest lies in the same folder as the objects, so it is added to make the set
    // comparable with FilesBelow(out_). A set also folds contents that are used twice into one
    // name.
    std::set<std::string> names = {"client.manifest"};
    for (const TManifestFile& file : manifest.Files) names.insert(ObjectPath(file));
    for (const TManifestArchive& archive : manifest.Archives) {
      for (const TManifestEntry& entry : archive.Entries) names.insert(ObjectPath(entry));
    }
    return names;
  }

  test::TempDir dir_;
  // The snapshot goes inside the client, which it must then leave out.
  const std::string out_ = dir_ / "client/snapshot";
  // Ends in "/", so an archive name can be appended directly.
  const std::string client_ = dir_ / "client/";
  std::map<std::string, std::string> files_;
  int added_ = 0;
};

// Takes three snapshots into one store: a first one, a repeat that must add nothing, and one of a
// changed client that must add just the new contents.
TEST_F(VaskpackSnapshotIntegrationTest, DescribesTheClientAndStoresEachContentOnce) {
  MakeClient();
  const ToolRun run = Vaskpack(SnapshotArgs("42"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Objects: six file contents (two MP3s alike), four entry contents (one
  // in both archives), the deflated "loose" and the raw one apart.
  const std::set<std::string> stored = FilesBelow(out_);
  TClientManifest first;
  CheckSnapshot(42, first);
  // Equality works both ways: no object is missing, and no temporary or unreferenced file is left
  // behind.
  EXPECT_EQ(stored, Named(first));
  EXPECT_EQ(stored.size(), 1u + 6 + 4);
  // Sums the sizes on disk without the manifest, because the number that the tool reports covers
  // the objects alone.
  uint64_t bytes = 0;
  for (const std::string& name : stored) {
    if (name != "client.manifest") bytes += std::filesystem::file_size(out_ + "/" + name);
  }
  EXPECT_EQ(test::Lines(run.out),
            std::vector<std::string>{"7 files, 5 entries in 2 archives, 10 objects written (" +
                                     std::to_string(bytes) + " bytes)"});

  // Once more on the same client: the same bytes, nothing new.
  const std::string text = dir_.Read("client/snapshot/client.manifest");
  const ToolRun again = Vaskpack(SnapshotArgs("42"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The store now lies inside the client with ten objects in it. Were it not left out, the file
  // count would rise above 7 and the manifest would change.
  EXPECT_EQ(
      test::Lines(again.out),
      std::vector<std::string>{"7 files, 5 entries in 2 archives, 0 objects written (0 bytes)"});
  EXPECT_EQ(dir_.Read("client/snapshot/client.manifest"), text);
  EXPECT_EQ(FilesBelow(out_), stored);

  // A newer client: one file and one entry changed, two new objects.
  WriteFile("data/clientinfo.xml", "<clientinfo version=\"2\"/>\r\n");
  // The same length as before with a different last character, so a comparison by real size alone
  // would miss the change.
  AddEntry("rdata.GRF", "data\\sprite\\c.spr", std::string(700, 'c') + "e");
  const ToolRun newer = Vaskpack(SnapshotArgs("43"));
  ASSERT_EQ(newer.exit_code, 0) << newer.err;
  TClientManifest second;
  CheckSnapshot(43, second);
  std::set<std::string> added;
  for (const std::string& name : FilesBelow(out_)) {
    if (!stored.contains(name)) added.insert(name);
  }
  // What the second manifest names and the first does not. client.manifest is in both sets and
  // drops out, as it does from `added`.
  std::set<std::string> changed = Named(second);
  for (const std::string& name : Named(first)) changed.erase(name);
  EXPECT_EQ(added.size(), 2u);
  // The new files in the store are exactly the newly named ones. The objects that only the first
  // manifest names stay, so the older snapshot's contents are still there.
  EXPECT_EQ(added, changed);
  ASSERT_EQ(test::Lines(newer.out).size(), 1u);
  // Matches up to the bracket and leaves the byte count open, since the first run has already
  // checked how it is summed.
  EXPECT_EQ(
      test::Lines(newer.out)[0].rfind("7 files, 5 entries in 2 archives, 2 objects written (", 0),
      0u)
      << newer.out;
}

TEST_F(VaskpackSnapshotIntegrationTest, GrfNamesTheArchivesAndTheRestAreFiles) {
  MakeClient();
  // "RDATA.grf" matches rdata.GRF without regard to case. The output goes outside the client this
  // time, and the folder "ScreenShot" is excluded by its name instead of by a pattern.
  Run({"release", "snapshot", dir_ / "client", dir_ / "out", "--grf", "RDATA.grf", "--exclude",
       "save", "--exclude", "ScreenShot", "--exclude", "*.log", "--exclude", "snapshot"});
  const Result<TClientManifest> manifest = TClientManifest::Parse(dir_.Read("out/client.manifest"));
  ASSERT_TRUE(manifest) << manifest.message();
  // Without --patch the manifest has no patch number at all, which is not the same as patch 0.
  EXPECT_FALSE(manifest->Patch);
  ASSERT_EQ(manifest->Archives.size(), 1u);
  // The manifest keeps the name as it is on disk, not as it was typed.
  EXPECT_EQ(manifest->Archives[0].Name, "rdata.GRF");
  std::set<std::string> names;
  for (const TManifestFile& file : manifest->Files) names.insert(file.Name);
  EXPECT_TRUE(names.contains("data.grf"));
  // One more than the recorded files: data.grf, which --grf did not name and which is therefore
  // described as a loose file.
  EXPECT_EQ(names.size(), files_.size() + 1);
}

TEST_F(VaskpackSnapshotIntegrationTest, RefusesWhatItCannotDescribe) {
  MakeClient();
  // Has the extension of an archive but not its contents, so the tool picks it up and then fails
  // to read it.
  dir_.Write("bad/fake.grf", "not an archive");
  const std::string usage =
      "usage: vaskpack release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...] "
      "[--exclude PATTERN ...]";
  const std::string client = dir_ / "client";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;
  };
  // 4294967296 is 2^32, one above the largest 32-bit number, and has to be refused instead of
  // wrapping to 0. Of the failures here, usage errors give 2 and unusable values or folders give
  // 1.
  const std::vector<Case> cases = {
      {{"release", "snapshot"}, 2, usage},
      {{"release", "snapshot", client}, 2, usage},
      {{"release", "snapshot", client, dir_ / "o", "x"}, 2, usage},
      {{"release", "snapshot", client, dir_ / "o", "--patch"}, 2, usage},
      {{"release", "snapshot", client, dir_ / "o", "--all"}, 2, usage},
      {{"release", "snapshot", client, dir_ / "o", "--patch", "1", "--patch", "2"}, 2, usage},
      {{"release", "snapshot", client, dir_ / "o", "--patch", "-1"},
       1,
       "vaskpack: --patch -1: not a number from 0 to 4294967295"},
      {{"release", "snapshot", client, dir_ / "o", "--patch", "4294967296"},
       1,
       "vaskpack: --patch 4294967296: not a number from 0 to 4294967295"},
      {{"release", "snapshot", dir_ / "nowhere", dir_ / "o"},
       1,
       "vaskpack: " + dir_ / "nowhere" + ": no such folder"},
      {{"release", "snapshot", client, client},
       1,
       "vaskpack: " + client + ": is the client folder itself"},
      {{"release", "snapshot", client, dir_ / "o", "--grf", "missing.grf"},
       1,
       "vaskpack: missing.grf: no such archive in " + client},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectOneLineError(Vaskpack(c.args), c.exit_code, c.line);
  }
  // Kept out of the table because the test fixes just the file name in this message and not its
  // whole wording.
  const ToolRun fake = Vaskpack({"release", "snapshot", dir_ / "bad", dir_ / "o2"});
  EXPECT_EQ(fake.exit_code, 1);
  EXPECT_EQ(fake.out, "");
  EXPECT_NE(fake.err.find("fake.grf"), std::string::npos) << fake.err;
  // Nothing is described when something could not be.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_ / "o2/client.manifest")));
  // None of the refused runs above may even create its output folder, so the arguments have to be
  // checked before anything is written.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_ / "o")));
}

#endif  // VASKPACK_PATH

}  // namespace
}  // namespace vask
