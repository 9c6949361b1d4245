/*
 * Opens the archive at a path, walks its entry list and gathers each live file's extracted bytes
 * under its name.
 */
#include "support/grf_contents.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "storage/storage_grf.h"

namespace vask::test {

GrfContents ReadGrf(const std::string& path) {
  auto file = FileStream::OpenRead(path);
  EXPECT_TRUE(file) << file.message();
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps value()
  // from being called without a stream.
  if (!file) return {};
  TStorageGRF grf;
  EXPECT_TRUE(grf.OpenStream(std::move(file).value(), path))
      << path << ": " << StorageErrorName(grf.LastError());
  GrfContents contents;
  THashListEnumerator walk = grf.Files.GetEnumerator();
  while (walk.MoveNext()) {
    const TGRFEntry& entry = *TStorageGRF::Entry(walk.Current());
    if (entry.Deleted || !(entry.Flags & kGRFFlagFile)) continue;
    std::string bytes;
    EXPECT_TRUE(grf.ExtractToString(walk.Current(), bytes)) << walk.Current()->Name;
    contents[std::string(walk.Current()->Name)] = bytes;
  }
  return contents;
}

}  // namespace vask::test
