// The tagged binary file: a tree of named, typed values (the NBT layout,
// big-endian numbers, names and strings as byte strings) kept in one
// compressed stream frame. The file holds the content of an unnamed root
// compound, without the root's own type byte and name.
//
// Ownership: a container owns its children (std::unique_ptr); a child's
// `Parent` is a plain pointer back to the container holding it. A TNBTClass
// owns its root and so the whole tree. Tags handed out by Get, GetTag and the
// Add calls stay owned by their container and live until it removes them,
// clears or is freed. Nothing here is safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"

namespace vask {

// The type byte of each tag in the file.
enum TTagTypes : uint8_t {
  TAG_End = 0,
  TAG_Byte = 1,
  TAG_Short = 2,
  TAG_Int = 3,
  TAG_Long = 4,
  TAG_Float = 5,
  TAG_Double = 6,
  TAG_ByteArray = 7,
  TAG_String = 8,
  TAG_List = 9,
  TAG_Compound = 10,
};

class TTag {
 public:
  explicit TTag(std::string AName) : Name(std::move(AName)) {}
  TTag(const TTag&) = delete;
  TTag& operator=(const TTag&) = delete;
  virtual ~TTag() = default;

  virtual TTagTypes TagType() const = 0;

  // Takes `ATag` in under `AName` and returns it, or returns null (and frees
  // ATag) when this tag holds no children or refuses it. Sets ATag's Parent.
  virtual TTag* Add(const std::string& AName, std::unique_ptr<TTag> ATag);
  // The child named `AName`, or null. Only compounds find anything.
  virtual TTag* Get(const std::string& AName) const;

  std::string Name;
  TTag* Parent = nullptr;  // the container holding this tag, not owned
};

// Creates a tag of type T named `AName` inside `AParent`; null when the parent
// refuses it (a compound that already has that name, a tag that is no
// container).
template <class T, class... Args>
T* NewTag(TTag& AParent, const std::string& AName, Args&&... args) {
  auto tag = std::make_unique<T>(AName, std::forward<Args>(args)...);
  T* created = tag.get();
  return AParent.Add(AName, std::move(tag)) != nullptr ? created : nullptr;
}

// The tags that hold one number or one string.
template <TTagTypes Type, class T>
class TValueTag final : public TTag {
 public:
  explicit TValueTag(std::string AName, T AValue = T()) : TTag(std::move(AName)), Value(AValue) {}
  TTagTypes TagType() const override { return Type; }
  T Value;
};

using TTagByte = TValueTag<TAG_Byte, uint8_t>;
using TTagShort = TValueTag<TAG_Short, int16_t>;
using TTagInt = TValueTag<TAG_Int, int32_t>;
using TTagLong = TValueTag<TAG_Long, int64_t>;
using TTagFloat = TValueTag<TAG_Float, float>;
using TTagDouble = TValueTag<TAG_Double, double>;
using TTagString = TValueTag<TAG_String, std::string>;

class TTagByteArray final : public TTag {
 public:
  explicit TTagByteArray(std::string AName) : TTag(std::move(AName)) {}
  TTagTypes TagType() const override { return TAG_ByteArray; }
  MemoryStream Data;
};

// Unnamed elements, all of type `TagID`.
class TTagList final : public TTag {
 public:
  explicit TTagList(std::string AName, TTagTypes ATagID = TAG_End)
      : TTag(std::move(AName)), TagID(ATagID) {}
  TTagTypes TagType() const override { return TAG_List; }
  // Appends ATag; the name is ignored.
  TTag* Add(const std::string& AName, std::unique_ptr<TTag> ATag) override;

  TTagTypes TagID;
  std::vector<std::unique_ptr<TTag>> List;
};

// Named children; a name (compared as bytes) occurs at most once. Children
// are written in name order, which carries no meaning.
class TTagCompound final : public TTag {
 public:
  explicit TTagCompound(std::string AName) : TTag(std::move(AName)) {}
  TTagTypes TagType() const override { return TAG_Compound; }
  // Refuses a name that is already there.
  TTag* Add(const std::string& AName, std::unique_ptr<TTag> ATag) override;
  TTag* Get(const std::string& AName) const override;
  // Frees the child named `AName`; false when there is none.
  bool Remove(const std::string& AName);
  // Frees every child.
  void Clear() { List.clear(); }

  std::map<std::string, std::unique_ptr<TTag>> List;
};

// Reads and writes the tagged file. Load reports any problem as false and
// leaves the tree empty; LastError says why, for messages.
class TNBTClass {
 public:
  TNBTClass();
  TNBTClass(const TNBTClass&) = delete;
  TNBTClass& operator=(const TNBTClass&) = delete;
  virtual ~TNBTClass();

  // Replaces the tree with the file's content. A missing file gives false
  // and leaves the tree as it was; any other failure leaves it empty.
  virtual bool Load(const std::string& FileName);
  // Writes the tree to `FileName` (empty: the file last loaded). The file is
  // replaced atomically: the frame goes to FileName + ".tmp" in the same
  // folder, is flushed to disk and renamed over FileName, so an interrupted
  // save leaves the old file whole. False when the tree cannot be written
  // (see LastError); the old file is then untouched.
  bool Save(const std::string& FileName = std::string());
  // Empties the root.
  void Unload();
  // The tag at a path of names separated by ":", starting at `SourceTag` or
  // at the root; null when a step finds nothing or `Key` is empty.
  TTag* GetTag(const std::string& Key, TTag* SourceTag = nullptr);

  // The same on streams: one frame read from or written to the stream's
  // position.
  bool LoadFromStream(Stream& Source);
  bool SaveToStream(Stream& Dest);

  TTagCompound& Root() { return fRooTTagCompound; }
  bool Loaded() const { return fLoaded; }
  const std::string& FileName() const { return fFileName; }
  const std::string& LastError() const { return fLastError; }

  // Containers nested deeper than this below the root are refused on load
  // and on save.
  static constexpr int kMaxDepth = 512;

 private:
  bool Fail(std::string message);
  // The content of the root, as the file holds it before compression.
  bool Serialize(std::string& content);

  TTagCompound fRooTTagCompound{"_ROOT_"};
  std::string fFileName;
  bool fLoaded = false;
  std::string fLastError;
};

}  // namespace vask
