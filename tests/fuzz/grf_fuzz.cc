// Feeds arbitrary bytes to the GRF reader as an archive: open, list, extract
// every entry in every form. When it opens, a deletion is saved and the
// result must open again with the table that was saved, in the version it
// was saved in (a 0x300 archive stays 0x300, whichever lead it has).
//
// The two storages live for the whole run and are closed after each input,
// as a patcher reopens its archive: a GRF table of buckets is large, and
// making two for every small input was most of the work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "storage/storage_grf.h"

namespace {

// Lets the storage write into bytes that outlive it.
class BorrowedStream final : public vask::Stream {
 public:
  explicit BorrowedStream(vask::MemoryStream& base) : base_(base) {}
  size_t Read(void* buffer, size_t count) override { return base_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override { return base_.Write(buffer, count); }
  int64_t Seek(int64_t offset, vask::SeekOrigin origin) override {
    return base_.Seek(offset, origin);
  }
  int64_t Size() override { return base_.Size(); }
  bool SetSize(int64_t size) override { return base_.SetSize(size); }

 private:
  vask::MemoryStream& base_;
};

// Closes a storage that outlives the input when the input is done with it.
class Closing {
 public:
  explicit Closing(vask::TStorageGRF& storage) : storage_(storage) {}
  ~Closing() { storage_.Close(); }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  vask::TStorageGRF& storage_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vask::TStorageGRF grf;
  static vask::TStorageGRF reopened;
  vask::MemoryStream bytes(std::string(reinterpret_cast<const char*>(data), size));
  const Closing close_grf(grf);
  const Closing close_reopened(reopened);
  if (!grf.OpenStream(std::make_unique<BorrowedStream>(bytes), "fuzz")) return 0;
  if (grf.FileCount() != grf.Files.Count()) __builtin_trap();

  vask::THashListEnumerator walk = grf.Files.GetEnumerator();
  vask::PLeaf first = nullptr;
  while (walk.MoveNext()) {
    const vask::PLeaf leaf = walk.Current();
    if (first == nullptr) first = leaf;
    if (grf.Files.GetObject(leaf->Name()) == nullptr) __builtin_trap();
    std::string text;
    if (grf.ExtractToString(leaf, text) &&
        text.size() != vask::TStorageGRF::Entry(leaf)->RealSize) {
      __builtin_trap();
    }
    vask::MemoryStream raw;
    (void)grf.ExtractToStreamRaw(leaf, raw);
    vask::MemoryStream plain;
    (void)grf.ExtractToStream(leaf, plain);
  }
  size_t handed = 0;
  grf.ExtractAll([&](std::string_view, uint32_t, vask::TVaskFileFlag, bool, vask::Stream&) {
    ++handed;
    return true;
  });
  if (handed > grf.Files.Count()) __builtin_trap();

  // Our own save of what was read must open again.
  if (first == nullptr || !grf.Delete(first)) return 0;
  if (!grf.Save()) return 0;
  const uint32_t saved = grf.FileCount();
  const uint32_t version = grf.Version;
  grf.Close();
  if (!reopened.OpenStream(std::make_unique<vask::MemoryStream>(bytes.data()), "saved")) {
    __builtin_trap();
  }
  if (reopened.FileCount() != saved || reopened.Files.Count() != saved) __builtin_trap();
  if (reopened.Version != version) __builtin_trap();
  return 0;
}
