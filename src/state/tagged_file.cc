/*
 * Converts between a tree of typed tags and a framed file holding its big-endian form. Loading
 * unpacks the frame into memory, then Parser descends through the bytes and attaches finished tags
 * to the root; a parse failure empties the root again. Saving runs the other way: Writer turns the
 * whole tree into bytes before any output is opened or written, and Save then replaces the target
 * through a temporary file. Parser and Writer share one layout and one depth limit, so a change to
 * either needs its counterpart in the other.
 */
#include "state/tagged_file.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/file.h"
#include "platform/fs.h"
#include "storage/frame.h"

namespace vask {

namespace {

// The highest type number that the reader and the writer accept; a new type above it must raise
// this.
constexpr uint8_t kLastType = TAG_Compound;
constexpr size_t kMaxShortLength = std::numeric_limits<uint16_t>::max();
constexpr size_t kMaxCount = std::numeric_limits<int32_t>::max();

// The fewest content bytes one payload of each type takes, so that a count
// can be checked against the bytes that are really there before anything is
// created for it.
size_t MinPayloadSize(uint8_t type) {
  // The sizes count length fields and end marks: a list needs its element type byte and a 4-byte
  // count, an empty compound just its end byte. TAG_End falls to 0, so a caller must rule it out
  // before dividing by the result.
  switch (type) {
    case TAG_Byte: return 1;
    case TAG_Short: return 2;
    case TAG_Int: return 4;
    case TAG_Long: return 8;
    case TAG_Float: return 4;
    case TAG_Double: return 8;
    case TAG_ByteArray: return 4;
    case TAG_String: return 2;
    case TAG_List: return 5;
    case TAG_Compound: return 1;
    default: return 0;
  }
}

// Reads the uncompressed content: named tags of the root, each laid out as
// type byte, 2-byte name length, name and payload, until the root's end byte.
class Parser {
 public:
  explicit Parser(const std::string& content) : content_(content) {}

  // Empty content gives an empty root. On failure the tags read so far stay in `root`, and the
  // caller has to clear them.
  bool ReadRoot(TTagCompound& root) {
    // The root's end byte closes the content; content that stops before it
    // is read as far as it goes.
    while (position_ < content_.size()) {
      uint8_t type = 0;
      if (!ReadByte(type)) return false;
      if (type == TAG_End) {
        if (position_ == content_.size()) return true;
        return Fail("bytes after the end of the root at offset " + Offset());
      }
      // Depth 0 means that no container is open below the root.
      if (!ReadNamedTag(root, type, 0)) return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  std::string Offset() const { return std::to_string(position_); }
  size_t Remaining() const { return content_.size() - position_; }

  bool Take(void* out, size_t count) {
    // Comparing with what remains, instead of adding `count` to the position, cannot wrap around.
    if (Remaining() < count) return Fail("the content ends inside a tag at offset " + Offset());
    std::memcpy(out, content_.data() + position_, count);
    position_ += count;
    return true;
  }
  bool ReadByte(uint8_t& value) { return Take(&value, 1); }
  template <class T>
  bool ReadBigEndian(T& value) {
    uint8_t bytes[sizeof(T)];
    if (!Take(bytes, sizeof(T))) return false;
    // Collected unsigned, so that the shifts never touch a sign bit: the bytes FF FE become 65534
    // and then, as a 16-bit signed value, -2.
    std::make_unsigned_t<T> bits = 0;
    for (uint8_t byte : bytes) bits = static_cast<std::make_unsigned_t<T>>(bits << 8 | byte);
    value = static_cast<T>(bits);
    return true;
  }
  bool ReadString(std::string& out) {
    uint16_t length = 0;
    if (!ReadBigEndian(length)) return false;
    if (Remaining() < length) return Fail("the content ends inside a tag at offset " + Offset());
    out.assign(content_, position_, length);
    position_ += length;
    return true;
  }
  bool ReadCount(int32_t& count) {
    // Kept from before the read, so that the message points at the count's first byte.
    const size_t at = position_;
    if (!ReadBigEndian(count)) return false;
    if (count < 0) {
      return Fail("negative count " + std::to_string(count) + " at offset " + std::to_string(at));
    }
    return true;
  }

  bool ReadNamedTag(TTag& parent, uint8_t type, int depth) {
    // The caller has already consumed the type byte, so the tag began one byte back.
    const size_t at = position_ - 1;
    if (type > kLastType) return UnknownType(type, at);
    std::string name;
    if (!ReadString(name)) return false;
    std::unique_ptr<TTag> tag;
    if (!ReadPayload(type, name, depth, tag)) return false;
    // The compound returns nullptr for a name it already holds. That fails the whole load instead
    // of letting one of the two values win silently.
    if (parent.Add(name, std::move(tag)) == nullptr) {
      return Fail("the name \"" + name + "\" repeats in one compound at offset " +
                  std::to_string(at));
    }
    return true;
  }

  // Reads the payload of a tag of `type` into a new tag named `name`; `depth`
  // is the number of containers open around it below the root.
  bool ReadPayload(uint8_t type, const std::string& name, int depth, std::unique_ptr<TTag>& out) {
    switch (type) {
      case TAG_Byte: return ReadValue<TTagByte>(name, out);
      case TAG_Short: return ReadValue<TTagShort>(name, out);
      case TAG_Int: return ReadValue<TTagInt>(name, out);
      case TAG_Long: return ReadValue<TTagLong>(name, out);
      case TAG_Float: {
        // The four bytes are put in order as an integer first and only then reinterpreted, so the
        // float keeps its exact bit pattern.
        uint32_t bits = 0;
        if (!ReadBigEndian(bits)) return false;
        out = std::make_unique<TTagFloat>(name, std::bit_cast<float>(bits));
        return true;
      }
      case TAG_Double: {
        uint64_t bits = 0;
        if (!ReadBigEndian(bits)) return false;
        out = std::make_unique<TTagDouble>(name, std::bit_cast<double>(bits));
        return true;
      }
      case TAG_ByteArray: {
        int32_t count = 0;
        if (!ReadCount(count)) return false;
        // Checked before the copy, because a shorter rest would otherwise give a shorter array
        // without an error. The reported offset steps back over the 4-byte count.
        if (Remaining() < static_cast<size_t>(count)) return TooMany(count, position_ - 4);
        auto array = std::make_unique<TTagByteArray>(name);
        array->Data.data().assign(content_, position_, static_cast<size_t>(count));
        position_ += static_cast<size_t>(count);
        out = std::move(array);
        return true;
      }
      case TAG_String: {
        std::string value;
        if (!ReadString(value)) return false;
        out = std::make_unique<TTagString>(name, std::move(value));
        return true;
      }
      case TAG_List: return ReadList(name, depth, out);
      case TAG_Compound: return ReadCompound(name, depth, out);
      default: return UnknownType(type, position_);
    }
  }

  bool TooMany(int32_t count, size_t at) {
    return Fail("the count " + std::to_string(count) + " at offset " + std::to_string(at) +
                " is more than the content holds");
  }

  bool UnknownType(uint8_t type, size_t at) {
    return Fail("unknown tag type " + std::to_string(type) + " at offset " + std::to_string(at));
  }

  template <class Tag>
  bool ReadValue(const std::string& name, std::unique_ptr<TTag>& out) {
    // The width comes from the tag's own Value member, so the field's type in the tag class
    // decides how many bytes are consumed.
    decltype(Tag::Value) value{};
    if (!ReadBigEndian(value)) return false;
    out = std::make_unique<Tag>(name, value);
    return true;
  }

  // Lists and compounds both pass through here before reading their content, which bounds the
  // recursion of ReadPayload whatever the file holds.
  bool Deeper(int depth) {
    if (depth < TNBTClass::kMaxDepth) return true;
    return Fail("tags nested deeper than " + std::to_string(TNBTClass::kMaxDepth) + " at offset " +
                Offset());
  }

  bool ReadList(const std::string& name, int depth, std::unique_ptr<TTag>& out) {
    if (!Deeper(depth)) return false;
    const size_t at = position_;
    uint8_t element = 0;
    int32_t count = 0;
    if (!ReadByte(element) || !ReadCount(count)) return false;
    if (element > kLastType) return UnknownType(element, at);
    // An empty list may have end as its element type. Refusing a filled one also keeps the divisor
    // below from being 0.
    if (element == TAG_End && count > 0) {
      return Fail("a list of end tags that is not empty at offset " + std::to_string(at));
    }
    // Dividing avoids a product that could overflow: with 20 bytes left, a list of 4-byte integers
    // can hold 5, so a count of 6 is refused before any element is created.
    if (count > 0 && Remaining() / MinPayloadSize(element) < static_cast<size_t>(count)) {
      return TooMany(count, at + 1);
    }
    auto list = std::make_unique<TTagList>(name, static_cast<TTagTypes>(element));
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<TTag> item;
      // Elements carry neither type byte nor name; both come from the list, the name being empty.
      if (!ReadPayload(element, std::string(), depth + 1, item)) return false;
      list->Add(std::string(), std::move(item));
    }
    out = std::move(list);
    return true;
  }

  bool ReadCompound(const std::string& name, int depth, std::unique_ptr<TTag>& out) {
    if (!Deeper(depth)) return false;
    auto compound = std::make_unique<TTagCompound>(name);
    for (;;) {
      uint8_t type = 0;
      // Unlike the root, an inner compound must have its end byte: content that stops before it is
      // an error.
      if (!ReadByte(type)) return false;
      if (type == TAG_End) break;
      if (!ReadNamedTag(*compound, type, depth + 1)) return false;
    }
    // Handed over only when complete; on an earlier return the half-read compound is freed here
    // with its children.
    out = std::move(compound);
    return true;
  }

  // Borrowed, not copied: the content must outlive the parser.
  const std::string& content_;
  size_t position_ = 0;
  std::string error_;
};

// Writes the content of the root the way Parser reads it.
class Writer {
 public:
  bool WriteRoot(const TTagCompound& root) {
    if (!WriteChildren(root, 0)) return false;
    // Written although the reader accepts a root without it, so that saved content is explicitly
    // closed.
    out_.push_back('\0');
    return true;
  }

  // Not const, so that the caller can move the finished bytes out instead of copying them.
  std::string& bytes() { return out_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  template <class T>
  void PutBigEndian(T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    // Starts at the highest byte: a 32-bit value uses the shifts 24, 16, 8 and 0, so 258 is
    // written as 00 00 01 02.
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8) {
      out_.push_back(static_cast<char>(bits >> shift & 0xFF));
    }
  }

  bool PutString(const std::string& text, const char* what) {
    // The length field has two bytes; a longer text would be cut to its low 16 bits and shift
    // everything read after it.
    if (text.size() > kMaxShortLength) {
      return Fail(std::string(what) + " of " + std::to_string(text.size()) +
                  " bytes is longer than 65535 bytes");
    }
    PutBigEndian(static_cast<uint16_t>(text.size()));
    out_ += text;
    return true;
  }

  // Writes no end byte: the root and the compound case each add their own after the children.
  bool WriteChildren(const TTagCompound& compound, int depth) {
    for (const auto& [name, child] : compound.List) {
      out_.push_back(static_cast<char>(child->TagType()));
      if (!PutString(name, "the name") || !WritePayload(*child, depth)) return false;
    }
    return true;
  }

  bool Deeper(int depth, const TTag& tag) {
    // The same limit and the same counting as in the parser, so that a tree too deep to be loaded
    // again is refused at saving.
    if (depth < TNBTClass::kMaxDepth) return true;
    return Fail("\"" + tag.Name + "\" is nested deeper than " +
                std::to_string(TNBTClass::kMaxDepth));
  }

  bool WritePayload(const TTag& tag, int depth) {
    switch (tag.TagType()) {
      case TAG_Byte: PutBigEndian(static_cast<const TTagByte&>(tag).Value); return true;
      case TAG_Short: PutBigEndian(static_cast<const TTagShort&>(tag).Value); return true;
      case TAG_Int: PutBigEndian(static_cast<const TTagInt&>(tag).Value); return true;
      case TAG_Long: PutBigEndian(static_cast<const TTagLong&>(tag).Value); return true;
      case TAG_Float:
        PutBigEndian(std::bit_cast<uint32_t>(static_cast<const TTagFloat&>(tag).Value));
        return true;
      case TAG_Double:
        PutBigEndian(std::bit_cast<uint64_t>(static_cast<const TTagDouble&>(tag).Value));
        return true;
      case TAG_ByteArray: {
        const std::string& data = static_cast<const TTagByteArray&>(tag).Data.data();
        // The reader takes the count as a signed 32-bit number and refuses negative ones, so a
        // larger size could not be read back.
        if (data.size() > kMaxCount) {
          return Fail("the byte array \"" + tag.Name + "\" is larger than 2147483647 bytes");
        }
        PutBigEndian(static_cast<int32_t>(data.size()));
        out_ += data;
        return true;
      }
      case TAG_String: return PutString(static_cast<const TTagString&>(tag).Value, "a string");
      case TAG_List: {
        if (!Deeper(depth, tag)) return false;
        const auto& list = static_cast<const TTagList&>(tag);
        if (list.TagID > kLastType) {
          return Fail("the list \"" + tag.Name + "\" has the unknown element type " +
                      std::to_string(list.TagID));
        }
        if (list.List.size() > kMaxCount) {
          return Fail("the list \"" + tag.Name + "\" has too many elements");
        }
        out_.push_back(static_cast<char>(list.TagID));
        PutBigEndian(static_cast<int32_t>(list.List.size()));
        for (const auto& item : list.List) {
          // Elements carry no type byte: one of another type would be misread.
          if (item->TagType() != list.TagID) {
            return Fail("the list \"" + tag.Name + "\" of type " + std::to_string(list.TagID) +
                        " holds a tag of type " + std::to_string(item->TagType()));
          }
          if (!WritePayload(*item, depth + 1)) return false;
        }
        return true;
      }
      case TAG_Compound:
        if (!Deeper(depth, tag)) return false;
        if (!WriteChildren(static_cast<const TTagCompound&>(tag), depth + 1)) return false;
        out_.push_back('\0');
        return true;
      // An end mark is no tag of its own in a tree, so it leaves the switch for the failure below.
      case TAG_End: break;
    }
    return Fail("the tag \"" + tag.Name + "\" has no type");
  }

  std::string out_;
  std::string error_;
};

}  // namespace

// The default for a tag type without children: the tag passed in is freed and nullptr tells the
// caller that it was not taken.
TTag* TTag::Add(const std::string&, std::unique_ptr<TTag>) { return nullptr; }

// Lets a lookup step into a tag without children and simply find nothing, with no type check by
// the caller.
TTag* TTag::Get(const std::string&) const { return nullptr; }

// The name is ignored and the element type is not compared with TagID here; a mismatch comes to
// light only when the list is written.
TTag* TTagList::Add(const std::string&, std::unique_ptr<TTag> ATag) {
  if (ATag == nullptr) return nullptr;
  ATag->Parent = this;
  List.push_back(std::move(ATag));
  return List.back().get();
}

TTag* TTagCompound::Add(const std::string& AName, std::unique_ptr<TTag> ATag) {
  if (ATag == nullptr) return nullptr;
  ATag->Parent = this;
  // A name already present keeps its old tag, and the new one is freed on return. To replace a
  // child, remove it first.
  auto [slot, inserted] = List.try_emplace(AName, std::move(ATag));
  return inserted ? slot->second.get() : nullptr;
}

TTag* TTagCompound::Get(const std::string& AName) const {
  const auto found = List.find(AName);
  return found == List.end() ? nullptr : found->second.get();
}

// Frees the tag and what it holds, so pointers obtained from Get or Add for it must not be used
// afterwards.
bool TTagCompound::Remove(const std::string& AName) { return List.erase(AName) > 0; }

TNBTClass::TNBTClass() = default;

TNBTClass::~TNBTClass() = default;

// Returns false so that a caller can record the reason and leave in one statement.
bool TNBTClass::Fail(std::string message) {
  fLastError = std::move(message);
  return false;
}

bool TNBTClass::Load(const std::string& FileName) {
  fFileName.clear();
  fLastError.clear();
  // Leaves before Unload: with a missing file the tree in memory stays as it was, but the
  // remembered file name is already cleared.
  if (!FileExists(FileName)) return Fail(FileName + ": no such file");
  Unload();
  bool loaded = false;
  {
    // Other writers stay locked out while the frame is read.
    auto file = FileStream::OpenRead(FileName);
    if (file) {
      loaded = LoadFromStream(**file);
    } else {
      Fail(file.message());
    }
  }
  // Remembered even when reading failed, so a later Save without a name still goes to this file.
  fFileName = FileName;
  return loaded;
}

bool TNBTClass::LoadFromStream(Stream& Source) {
  Unload();
  fLastError.clear();
  MemoryStream content;
  const FrameStatus frame = ReadFramedStream(Source, content);
  if (!frame) return Fail(frame.message);
  Parser parser(content.data());
  if (!parser.ReadRoot(fRooTTagCompound)) {
    // Drops the tags attached before the error, so that a damaged file never leaves a partial tree
    // behind.
    Unload();
    return Fail(parser.error());
  }
  fLoaded = true;
  return true;
}

bool TNBTClass::Serialize(std::string& content) {
  Writer writer;
  if (!writer.WriteRoot(fRooTTagCompound)) return Fail(writer.error());
  // Assigned only on success; after a failure `content` is unchanged and the reason is in
  // fLastError.
  content = std::move(writer.bytes());
  return true;
}

bool TNBTClass::SaveToStream(Stream& Dest) {
  fLastError.clear();
  std::string bytes;
  // The tree is checked and converted before the first byte goes out, so a tree that cannot be
  // written leaves `Dest` untouched.
  if (!Serialize(bytes)) return false;
  MemoryStream content(std::move(bytes));
  const FrameStatus frame = WriteFramedStream(content, Dest);
  if (!frame) return Fail(frame.message);
  return true;
}

// Writes beside the target and renames over it, so a failure while writing leaves the previous
// file in place. If only the folder flush at the end fails, the result is false although the
// target already has the new content.
bool TNBTClass::Save(const std::string& FileName) {
  fLastError.clear();
  const std::string target = FileName.empty() ? fFileName : FileName;
  if (target.empty()) return Fail("no file name to save to");
  // A tree that cannot be written leaves no trace on disk.
  std::string bytes;
  if (!Serialize(bytes)) return false;
  MemoryStream content(std::move(bytes));
  // In the same folder as the target, so the rename does not have to cross file systems.
  const std::string temporary = target + ".tmp";
  {
    auto file = FileStream::Create(temporary);
    if (!file) return Fail(file.message());
    const FrameStatus frame = WriteFramedStream(content, **file);
    // Flushed before the rename, so that the target's name is not given to data still waiting in
    // buffers.
    if (!frame || !(*file)->Flush()) {
      // The error number is fetched first, because the next line destroys the stream that holds
      // it. The stream goes before the delete, since Windows may refuse to delete an open file.
      const int error = (*file)->last_error();
      file->reset();
      DeleteFile(temporary);
      return Fail("cannot write " + temporary +
                  (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
  }
  // The block above has ended, so the temporary file is closed by the time it is renamed.
  const Status renamed = RenameFile(temporary, target);
  if (!renamed) {
    DeleteFile(temporary);
    return Fail(renamed.message());
  }
  // A patch number reported stored survives a power cut.
  if (!FlushFolder(ExtractFilePath(target))) return Fail("cannot flush the folder of " + target);
  return true;
}

// The remembered file name stays, so an emptied tree can still be saved to the same place.
// Pointers to tags of the old tree become invalid.
void TNBTClass::Unload() {
  fRooTTagCompound.Clear();
  fLoaded = false;
}

TTag* TNBTClass::GetTag(const std::string& Key, TTag* SourceTag) {
  if (Key.empty()) return nullptr;
  // The search starts below this tag; its own name is not part of the key.
  TTag* current = SourceTag != nullptr ? SourceTag : &fRooTTagCompound;
  size_t begin = 0;
  for (;;) {
    const size_t end = Key.find(':', begin);
    // Each round takes one name: "Sys:patch_id" asks the root for "Sys" and that tag for
    // "patch_id". Two colons in a row ask for a child with an empty name.
    current = current->Get(Key.substr(begin, end == std::string::npos ? end : end - begin));
    // Ends on a missing step or after the last name. The tag returned still belongs to the tree.
    if (current == nullptr || end == std::string::npos) return current;
    begin = end + 1;
  }
}

}  // namespace vask
