// The configuration archive ("ELY"): skin, config.ini, language files and
// scripts in one file. The member table is read once; members are inflated
// on demand from the archive, which stays open (and locked against writers)
// for the object's life. Names that are not members are read as loose files,
// from `DebugPath` when it is set.
//
// Ownership: an archive opened by Load(FileName) is owned and closed by this
// object; a stream passed to Load(Stream&) stays the caller's. Streams passed
// to Get stay the caller's. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace vask {

struct TConfFile {
  uint32_t Compressed_Len = 0;
  uint32_t RealLen = 0;
  // Absolute offset of the member's zlib stream. A position that does not
  // fit once the base is added is kept as 0xFFFFFFFF, which lies past the
  // end of any archive this format can describe.
  uint32_t Pos = 0;
  uint32_t Hash = 0;
  std::string Name;
};

// The hash members are looked up by: 5381, then *33 + byte, wrapping.
uint32_t ConfNameHash(const std::string& name);

class TConfStream {
 public:
  TConfStream();
  ~TConfStream();
  TConfStream(const TConfStream&) = delete;
  TConfStream& operator=(const TConfStream&) = delete;

  // Opens and loads the archive file; false when it is missing or damaged.
  // The file stays open until this object is destroyed: read-write and
  // exclusive when it can be, else read-only, letting others read.
  bool Load(const std::string& FileName);
  // Loads from a stream that the caller keeps owning and keeps alive for as
  // long as this object is used. An empty writable stream receives an empty
  // archive first. A damaged header or member table leaves no members.
  bool Load(Stream& Data);

  // Writes the member `Name` ("\" or "/" between folders), or else the loose
  // file DebugPath + Name, into `OutPut` from position 0 and rewinds it;
  // callers pass a new, empty stream. False when neither exists, or when the
  // member is damaged (see LastError); a damaged member is never replaced by
  // a loose file.
  bool Get(const std::string& Name, Stream& OutPut);

  // True when `Name` ("\" or "/" between folders) is a member of the archive.
  bool Contains(const std::string& Name) const;

  const std::vector<TConfFile>& Files() const { return Files_; }
  int16_t Version() const { return fVersion; }
  // Why the last Load or Get failed, for messages; empty after success.
  const std::string& LastError() const { return fLastError; }

  std::string DebugPath;

 private:
  const TConfFile* Find(const std::string& name) const;
  bool Fail(std::string message);
  bool LoadTable();
  bool GetLooseFile(const std::string& name, Stream& out);

  std::unique_ptr<Stream> fOwnedStream;  // set when Load(FileName) opened it
  Stream* fFileData = nullptr;
  int16_t fVersion = 0;
  int32_t fBegining = 0;
  int32_t fFileCount = 0;
  uint32_t fIndexSize = 0;
  uint32_t fIndexPos = 0;
  std::vector<TConfFile> Files_;
  std::string fLastError;
};

}  // namespace vask
