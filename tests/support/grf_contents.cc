/*
 * Writes GRF archives for tests and reads them back through a newly opened TStorageGRF. Both
 * readers share one walk over the live entries and differ in what they collect: inflated bytes of
 * file entries, or stored bytes with size, flags and offset. Failures are recorded in gtest, so a
 * caller goes on after one.
 */
#include "support/grf_contents.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/file.h"
#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace vask::test {

namespace {

// Opens `path` read-only and hands every live entry to `visit`.
void ForEachEntry(const std::string& path, uint32_t* version,
                  const std::function<void(TStorageGRF&, PLeaf)>& visit) {
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file) << file.message();
  if (!file) return;
  TStorageGRF grf;
  EXPECT_TRUE(grf.OpenStream(std::move(file).value(), path))
      << path << ": " << StorageErrorName(grf.LastError());
  if (version != nullptr) *version = grf.Version;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    // Deleted entries can still be in the list, so they are filtered here for both readers.
    if (!TStorageGRF::Entry(walk.Current())->Deleted) visit(grf, walk.Current());
  }
}

}  // namespace

// ASSERT_TRUE returns from this function alone: the calling test continues unless it checks for
// the failure itself.
void WriteGrf(const std::string& path, uint32_t version,
              const std::map<std::string, std::string>& entries) {
  TStorageGRF grf;
  ASSERT_TRUE(grf.CreateNew(path, version)) << path;
  for (const auto& [name, bytes] : entries) {
    MemoryStream data(bytes);
    ASSERT_TRUE(grf.Add(name, data)) << name;
  }
  ASSERT_TRUE(grf.Save()) << path;
}

GrfContents ReadGrf(const std::string& path) {
  GrfContents contents;
  ForEachEntry(path, nullptr, [&contents](TStorageGRF& grf, PLeaf leaf) {
    // Folder records have no contents to inflate and are left out; ReadGrfStored keeps them, with
    // empty bytes.
    if (!(TStorageGRF::Entry(leaf)->Flags & kGRFFlagFile)) return;
    std::string bytes;
    EXPECT_TRUE(grf.ExtractToString(leaf, bytes)) << leaf->Name();
    contents[std::string(leaf->Name())] = bytes;
  });
  return contents;
}

GrfStored ReadGrfStored(const std::string& path, uint32_t* version) {
  GrfStored stored;
  ForEachEntry(path, version, [&stored](TStorageGRF& grf, PLeaf leaf) {
    const TGRFEntry& entry = *TStorageGRF::Entry(leaf);
    MemoryStream raw;
    if (entry.Flags & kGRFFlagFile) {
      EXPECT_TRUE(grf.ExtractToStreamRaw(leaf, raw)) << leaf->Name();
    }
    stored[std::string(leaf->Name())] = {raw.Take(), entry.RealSize, entry.Flags, entry.Offset};
  });
  return stored;
}

}  // namespace vask::test
