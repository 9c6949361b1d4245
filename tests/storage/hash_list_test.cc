#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/stream.h"
#include "storage/storage.h"
#include "storage/storage_grf.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Counts what is handed out, so tests can see that everything comes back.
class CountingMemoryManager final : public TMemoryManager {
 public:
  // The count is of blocks, not bytes, so zero at the end means that the calls balanced and says
  // nothing about whether the sizes matched.
  void* Allocate(size_t Size) override {
    ++blocks_;
    return fallback_.Allocate(Size);
  }
  void Deallocate(void* MemoryPointer, size_t MemorySize) override {
    --blocks_;
    fallback_.Deallocate(MemoryPointer, MemorySize);
  }
  int blocks() const { return blocks_; }

 private:
  TDefaultMemoryManager fallback_;
  int blocks_ = 0;
};

// A leaf's record is unaligned: read and written as bytes.
void Put(PLeaf leaf, uint32_t value) { std::memcpy(leaf->Data(), &value, sizeof value); }
uint32_t Got(PLeaf leaf) {
  uint32_t value = 0;
  std::memcpy(&value, leaf->Data(), sizeof value);
  return value;
}

std::vector<std::string> Walk(const THashList& list) {
  std::vector<std::string> names;
  THashListEnumerator walk = list.GetEnumerator();
  while (walk.MoveNext()) names.emplace_back(walk.Current()->Name());
  return names;
}

TEST(HashListTest, HashesOfAKnownName) {
  EXPECT_EQ(BucketHash("abc"), 0x6783u);
  EXPECT_EQ(VerifyHash("abc"), 0xE5C645BEu);
  // 0x6783 is 26499 in decimal, so the remainder equals the hash itself. That holds only while
  // kGRFListSize is greater than 26499.
  EXPECT_EQ(BucketHash("abc") % THashList::kGRFListSize, 26499u);
  // The empty name is a valid key. It lands in bucket 0 whatever the table size, because 0 modulo
  // any size is 0.
  EXPECT_EQ(BucketHash(""), 0u);
  EXPECT_EQ(VerifyHash(""), 0xAAAAAAAAu);
  // The high nibble folds back in once names grow past seven bytes. By hand,
  // h = (h << 4) + c, then g = h & 0xF0000000 is folded into the low byte
  // (h ^= g >> 24) and cleared (h &= ~g):
  //   a..f  0x61 0x672 0x6783 0x67894 0x6789A5 0x6789AB6
  //   g     0x6789AB60 + 0x67 = 0x6789ABC7, g = 0x60000000: 0x0789ABA7
  //   h     0x789ABA70 + 0x68 = 0x789ABAD8, g = 0x70000000: 0x089ABAA8
  //   i     0x89ABAA80 + 0x69 = 0x89ABAAE9, g = 0x80000000: 0x09ABAA69
  //   j     0x9ABAA690 + 0x6A = 0x9ABAA6FA, g = 0x90000000: 0x0ABAA66A
  EXPECT_EQ(BucketHash("abcdefghij"), 0x0ABAA66Au);
  // Clearing g after each byte leaves the top four bits empty, so a name of any length hashes
  // below 0x10000000.
  EXPECT_LT(BucketHash("data\\texture\\very long name.bmp"), 0x10000000u);
  // Bytes above 0x7F count as unsigned.
  EXPECT_EQ(BucketHash("\xC0"), 0xC0u);
}

TEST(HashListTest, LookupIsExactBytes) {
  THashList list(THashList::kGRFListSize, nullptr);
  const PLeaf leaf = list.Add("data\\abc");
  EXPECT_EQ(list.GetObject("data\\abc"), leaf);
  EXPECT_EQ(list.GetObject("data\\ABC"), nullptr);
  EXPECT_EQ(list.GetObject("data/abc"), nullptr);
  EXPECT_EQ(list.GetObject("data\\abc "), nullptr);
  EXPECT_EQ(leaf->Name().data()[leaf->Name().size()], '\0');
}

TEST(HashListTest, DuplicateNameShadowsTheFirstAndBothAreWalked) {
  THashList list(THashList::kGRFListSize, nullptr, sizeof(uint32_t));
  Put(list.Add("same"), 1);
  Put(list.Add("same"), 2);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(Got(list.GetObject("same")), 2u);
  THashListEnumerator walk = list.GetEnumerator();
  ASSERT_TRUE(walk.MoveNext());
  EXPECT_EQ(Got(walk.Current()), 2u);
  ASSERT_TRUE(walk.MoveNext());
  EXPECT_EQ(Got(walk.Current()), 1u);
  EXPECT_FALSE(walk.MoveNext());
}

TEST(HashListTest, WalksBucketsInOrderNewestFirstWithinOne) {
  THashList list(4, nullptr);
  // Single bytes hash to themselves: a = 97 -> bucket 1, b -> 2, e -> 1, d -> 0.
  for (const char* name : {"a", "b", "e", "d"}) list.Add(name);
  // Bucket 0 gives d, bucket 1 gives e before a because e was added later, and bucket 2 gives b.
  // Bucket 3 is empty and the walk steps over it.
  EXPECT_EQ(Walk(list), (std::vector<std::string>{"d", "e", "a", "b"}));
}

TEST(HashListTest, DeletingFromAChainKeepsTheRestReachable) {
  std::vector<std::string> deleted;
  THashList list(1, nullptr);  // one bucket: one chain
  list.OnDelete = [&](PLeaf leaf) { deleted.emplace_back(leaf->Name()); };
  list.Add("first");
  list.Add("second");
  const PLeaf head = list.Add("third");
  list.Delete(head);
  EXPECT_EQ(deleted, std::vector<std::string>{"third"});
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_NE(list.GetObject("first"), nullptr);
  EXPECT_NE(list.GetObject("second"), nullptr);
  EXPECT_EQ(list.GetObject("third"), nullptr);
  EXPECT_EQ(Walk(list), (std::vector<std::string>{"second", "first"}));

  list.Delete(list.GetObject("first"));  // the tail
  list.Delete(list.GetObject("second"));
  EXPECT_EQ(list.Bucket(0), nullptr);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(Walk(list).empty());
}

TEST(HashListTest, RenameMovesTheEntryWithItsRecord) {
  int deletions = 0;
  THashList list(1, nullptr, sizeof(uint32_t));  // one chain: the rename must relink it
  list.OnDelete = [&](PLeaf) { ++deletions; };
  Put(list.Add("neighbour"), 9);
  Put(list.Add("old\\name"), 5);
  // A name of the same length stays in its leaf; another length moves.
  for (const char* name : {"new\\name", "a much longer name\\than before", "x"}) {
    SCOPED_TRACE(name);
    const std::string before(list.Bucket(0)->Name());
    const PLeaf renamed = list.Rename(list.GetObject(before), name);
    EXPECT_EQ(list.GetObject(before), nullptr);
    EXPECT_EQ(list.GetObject(name), renamed);
    EXPECT_EQ(renamed->Name(), name);
    EXPECT_EQ(Got(renamed), 5u);
    EXPECT_EQ(Got(list.GetObject("neighbour")), 9u);
    EXPECT_EQ(list.Count(), 2u);
  }
  EXPECT_EQ(deletions, 0);
}

// A merge replaces entries under the names they had: the bytes of the
// leaves it drops serve the ones it adds.
TEST(HashListTest, ReleasedLeavesServeNewOnesOfTheirSize) {
  CountingMemoryManager memory;
  THashList list(THashList::kGRFListSize, &memory, 22);
  std::vector<std::string> names;
  names.reserve(20000);
  for (int i = 0; i < 20000; ++i) names.push_back("data\\" + std::to_string(100000 + i));
  for (const std::string& name : names) list.Add(name);
  const int blocks = memory.blocks();
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) list.Delete(list.GetObject(name));
    EXPECT_EQ(list.Count(), 0u);
    for (const std::string& name : names) {
      const PLeaf leaf = list.Add(name);
      // Zeroed as a new leaf is, whatever it held before.
      EXPECT_EQ(Got(leaf), 0u);
      Put(leaf, 7);
    }
    EXPECT_EQ(memory.blocks(), blocks);
  }
  EXPECT_EQ(list.Count(), names.size());
  EXPECT_EQ(list.GetObject(names[123])->Name(), names[123]);
}

TEST(HashListTest, ClearReportsEveryLeafAndEmptyTablesStayEmpty) {
  std::vector<std::string> deleted;
  THashList list(THashList::kVaskListSize, nullptr);
  list.OnDelete = [&](PLeaf leaf) { deleted.emplace_back(leaf->Name()); };
  EXPECT_TRUE(Walk(list).empty());
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(deleted.empty());

  std::vector<std::string> names;
  names.reserve(2000);
  for (int i = 0; i < 2000; ++i) names.push_back("file" + std::to_string(i));
  for (const std::string& name : names) list.Add(name);
  EXPECT_EQ(list.Count(), 2000u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(deleted.size(), 2000u);
  EXPECT_TRUE(Walk(list).empty());
  EXPECT_EQ(list.GetObject("file7"), nullptr);
}

TEST(HashListTest, NamesOfEveryLengthSurvive) {
  THashList list(THashList::kGRFListSize, nullptr);
  std::map<std::string, PLeaf> leaves;
  for (size_t length : {0, 1, 254, 70000}) {
    const std::string name(length, 'n');
    leaves[name] = list.Add(name);
  }
  for (const auto& [name, leaf] : leaves) {
    EXPECT_EQ(list.GetObject(name), leaf);
    EXPECT_EQ(leaf->Name(), name);
  }
}

// Loading a whole table at once must leave it exactly as adding one by one.
TEST(HashListTest, BatchLoadingMatchesAddingOneByOne) {
  std::vector<std::string> names;
  names.reserve(3000);
  for (int i = 0; i < 3000; ++i) {
    names.push_back("data\\" + std::string(static_cast<size_t>(i % 23), 'x') +
                    std::to_string(i * 7919));
  }
  names.push_back("");                          // hashes to bucket 0
  names.push_back(names[10]);                   // a duplicate: shadows the first
  names.push_back("\xB8\xF3\xBD\xBA\xC5\xCD");  // bytes above 0x7F
  for (const uint16_t buckets : {THashList::kGRFListSize, THashList::kVaskListSize, uint16_t{1}}) {
    SCOPED_TRACE(buckets);
    THashList one_by_one(buckets, nullptr, sizeof(uint32_t));
    THashList batched(buckets, nullptr, sizeof(uint32_t));
    // Leaves already there stay behind the batch in their chains.
    for (const char* early : {"early\\a", "early\\b"}) {
      one_by_one.Add(early);
      batched.Add(early);
    }
    std::vector<PLeaf> batch;
    for (size_t i = 0; i < names.size(); ++i) {
      Put(one_by_one.Add(names[i]), static_cast<uint32_t>(i));
      batch.push_back(batched.NewLeaf(names[i]));
      Put(batch.back(), static_cast<uint32_t>(i));
    }
    batched.LinkLeaves(batch);
    ASSERT_EQ(batched.Count(), one_by_one.Count());
    THashListEnumerator a = one_by_one.GetEnumerator();
    THashListEnumerator b = batched.GetEnumerator();
    while (a.MoveNext()) {
      ASSERT_TRUE(b.MoveNext());
      ASSERT_EQ(a.Current()->Name(), b.Current()->Name());
      EXPECT_EQ(Got(a.Current()), Got(b.Current()));
    }
    EXPECT_FALSE(b.MoveNext());
    for (const std::string& name : names) {
      EXPECT_EQ(Got(batched.GetObject(name)), Got(one_by_one.GetObject(name)));
    }
    // The chains still unlink properly.
    for (size_t i = 0; i < names.size(); i += 3) batched.Delete(batched.GetObject(names[i]));
    EXPECT_EQ(batched.GetObject(names[3]), nullptr);
    EXPECT_NE(batched.GetObject(names[4]), nullptr);
    // A walk still meets every leaf once, also where a bucket was emptied.
    uint32_t walked = 0;
    for (THashListEnumerator walk = batched.GetEnumerator(); walk.MoveNext();) ++walked;
    EXPECT_EQ(walked, batched.Count());
    batched.Clear();
    EXPECT_FALSE(batched.GetEnumerator().MoveNext());
    batched.Add(names[4]);
    EXPECT_NE(batched.GetObject(names[4]), nullptr);
    EXPECT_EQ(batched.GetObject(names[5]), nullptr);
  }
}

TEST(HashListTest, SharedMemoryManagerGetsEveryBlockBack) {
  CountingMemoryManager memory;
  {
    THashList list(THashList::kGRFListSize, &memory);
    for (int i = 0; i < 5000; ++i) list.Add("entry" + std::to_string(i));
    // Without this check a list that ignored the given manager would also end at zero and pass.
    EXPECT_GT(memory.blocks(), 0);
  }
  EXPECT_EQ(memory.blocks(), 0);
}

TEST(StorageTest, SharedMemoryManagerOutlivesTheStorage) {
  test::TempDir dir;
  CountingMemoryManager memory;
  {
    TStorageGRF grf(&memory);
    ASSERT_TRUE(grf.Open(dir / "a.grf"));
    MemoryStream data("payload");
    ASSERT_TRUE(grf.Add("a.txt", data));
    EXPECT_EQ(&grf.Memory(), &memory);
    // The storage goes out of scope with an entry added but not saved, and the blocks held for it
    // must come back as well.
    EXPECT_GT(memory.blocks(), 0);
  }
  EXPECT_EQ(memory.blocks(), 0);
  // A storage without one makes its own.
  TStorageGRF own(nullptr);
  EXPECT_NE(&own.Memory(), &memory);
}

TEST(StorageTest, AddingAMissingDiskFileChangesNothing) {
  test::TempDir dir;
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(dir / "a.grf"));
  EXPECT_FALSE(grf.Add("a.txt", dir / "missing.txt"));
  EXPECT_EQ(grf.LastError(), seFileNotFound);
  // A refused Add must leave neither an entry nor the modified mark, or the storage would look as
  // if it had something to save.
  EXPECT_EQ(grf.FileCount(), 0u);
  EXPECT_FALSE(grf.Modified());
}

TEST(StorageTest, AddingAFileOthersWriteIsRefused) {
  test::TempDir dir;
  dir.Write("busy.txt", "busy");
  // The holder may write and lets others only read. Adding is refused for as long as it is open,
  // and succeeds once reset() has closed it.
  auto holder = FileStream::Open(dir / "busy.txt", FileAccess::kReadWrite, FileShare::kRead,
                                 FileCreate::kOpenExisting);
  ASSERT_TRUE(holder);
  TStorageGRF grf;
  ASSERT_TRUE(grf.Open(dir / "a.grf"));
  EXPECT_FALSE(grf.Add("busy.txt", dir / "busy.txt"));
  EXPECT_EQ(grf.LastError(), seFileInUse);
  holder.value().reset();
  EXPECT_TRUE(grf.Add("busy.txt", dir / "busy.txt"));
  EXPECT_TRUE(grf.Save());
  std::string text;
  EXPECT_TRUE(grf.ExtractToString("busy.txt", text));
  EXPECT_EQ(text, "busy");
}

TEST(StorageTest, FileStreamWritesIntegersLeastSignificantByteFirst) {
  auto memory = std::make_unique<MemoryStream>();
  // Taken before the move, because the file stream owns the memory stream from then on. The
  // reference is good for as long as that stream lives.
  MemoryStream& bytes = *memory;
  TStorageFileStream stream(std::move(memory));
  EXPECT_EQ(stream.WriteInt(0x11223344u, 4), 4);
  EXPECT_EQ(stream.WriteInt(0xAABBCCDDu, 1), 1);
  // A count below four keeps the low bytes: 0xAABBCCDD written with three gives DD CC BB and drops
  // AA.
  EXPECT_EQ(stream.WriteInt(0xAABBCCDDu, 3), 3);
  EXPECT_EQ(bytes.data(), std::string("\x44\x33\x22\x11\xDD\xDD\xCC\xBB", 8));
  ASSERT_TRUE(stream.SeekTo(0));
  uint32_t value = 0;
  ASSERT_TRUE(stream.ReadUInt32(value));
  EXPECT_EQ(value, 0x11223344u);
  // Falling short is an answer, with the reason kept.
  char rest[8];
  // Eight bytes were written and four have been read, so only four are left for a request of five.
  EXPECT_FALSE(stream.ReadBuffer(rest, 5));
  EXPECT_EQ(stream.ErrorText(), "read error");
  EXPECT_FALSE(stream.SeekTo(-1));
  EXPECT_EQ(stream.ErrorText(), "seek error");
}

#if defined(__linux__)
TEST(StorageTest, AFullDiskIsAnAnswerWithTheFileAndTheReason) {
  auto opened = TStorageFileStream::Open("/dev/full", FileAccess::kWrite, FileShare::kReadWrite,
                                         FileCreate::kOpenExisting);
  ASSERT_TRUE(opened) << opened.message();
  TStorageFileStream& full = **opened;
  const std::string reason = "/dev/full: write error: No space left on device";
  // Writes to this device fail with the no-space error, so the failure can be tested without
  // filling a disk. It must come from the write itself, not from a later flush or close.
  EXPECT_FALSE(full.WriteBuffer("data", 4));
  EXPECT_EQ(full.ErrorText(), reason);
  EXPECT_FALSE(full.WriteUInt32(7));
  EXPECT_EQ(full.ErrorText(), reason);
  EXPECT_TRUE(full.WriteBuffer("", 0)) << "nothing to write is no failure";
}
#endif

TEST(StorageTest, DefaultsOfTheInterface) {
  // The folder storage relies on these; a minimal kind shows them.
  class Bare final : public TStorage {
   public:
    Bare() : TStorage(nullptr) {}
    // Overriding this one method is enough to create an object of the class, so the other methods
    // of TStorage must all have a default body.
    void ExtractAll(const TExtractCallBack&) override {}
  };
  Bare bare;
  MemoryStream data("x");
  std::string out;
  EXPECT_TRUE(bare.Open("anything"));
  EXPECT_TRUE(bare.Save());
  EXPECT_FALSE(bare.Add("a", data));
  EXPECT_FALSE(bare.AddRaw("a", data, 1));
  EXPECT_FALSE(bare.Rename("a", "b"));
  EXPECT_FALSE(bare.Delete(std::string_view("a")));
  EXPECT_FALSE(bare.ExtractToString(std::string_view("a"), out));
  EXPECT_FALSE(bare.CheckHeader(data, 1));
  // The refusals above answer false without setting a code, so a caller cannot use LastError alone
  // to tell whether a call worked.
  EXPECT_EQ(bare.LastError(), seSuccess);
  EXPECT_EQ(bare.TargetType(), dtFile);
  EXPECT_EQ(StorageErrorName(seOpenFailed), "seOpenFailed");
}

}  // namespace
}  // namespace vask
