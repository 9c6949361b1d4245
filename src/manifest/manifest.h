// What a client should be, as its operator publishes it once a release: the
// client manifest (every loose file, and every GRF archive with every entry)
// and the object store beside it on the download servers, which holds each
// content by its SHA-256. A text of one record a line:
//
//   vask-manifest 1
//   patch 42
//   file SIZE SHA256 NAME
//   grf VERSION NAME
//   entry FLAGS REALSIZE STOREDSIZE SHA256 NAME
//
// Sizes in decimal, FLAGS and VERSION as "0x" and lower-case hex, SHA256 as
// 64 lower-case hex digits; NAME is the rest of the line. An entry belongs to
// the last grf record before it. Names are escaped as sha256sum escapes them
// (pipeline/checksums.h): a line whose name holds a backslash, a line feed
// or a carriage return starts with a backslash. File and archive names are
// relative to the client folder, "/" between folders; entry names are as
// inside the archive, "\" between folders. Lines end in "\n" ("\r\n" is read
// too), the last one included.
//
// Ownership: a value; read-only after Parse, safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vask {

struct TManifestFile {
  std::string Name;
  uint64_t Size = 0;
  std::string Sha256;  // of the content
  bool operator==(const TManifestFile&) const = default;
};

struct TManifestEntry {
  std::string Name;
  uint32_t Flags = 0;
  uint32_t RealSize = 0;    // inflated
  uint32_t StoredSize = 0;  // the bytes the archive holds for it
  std::string Sha256;       // of the stored bytes
  bool operator==(const TManifestEntry&) const = default;
};

struct TManifestArchive {
  std::string Name;
  uint32_t Version = 0;  // 0x103, 0x200, 0x300 ...
  std::vector<TManifestEntry> Entries;
  bool operator==(const TManifestArchive&) const = default;
};

struct TClientManifest {
  std::optional<uint32_t> Patch;
  std::vector<TManifestFile> Files;
  std::vector<TManifestArchive> Archives;
  bool operator==(const TClientManifest&) const = default;

  // The manifest in `text`, or why it is none, with the line that says so
  // ("line 4: a duplicate file name"). Refused: another header, an unknown
  // record, an entry before any grf record, a second patch record or one
  // after other records, a duplicate file or archive name (a file and an
  // archive count as one folder's names) or entry name within one archive,
  // a name that leads out of the client folder or cannot be a file there
  // (storage/patch_names.h), a "\" in a file or archive name, an empty or "."
  // folder part, a number that is not in the form the writer gives it, a
  // missing line end.
  static Result<TClientManifest> Parse(std::string_view text);

  // The text, with files by name, then archives by name each with its
  // entries by name (names compared as bytes), so that two snapshots of one
  // client are the same bytes. Sorts a copy; this stays as it is.
  std::string Write() const;
};

// Where objects lie in the store, relative to its root ("/" between
// folders): objects/H0H1/H2H3/HASH for an entry's stored bytes as the
// archive holds them, objects/H0H1/H2H3/HASH.z for a file, whose object is
// its content as one zlib stream and HASH the content's SHA-256 (the ".z"
// keeps a file and an entry of the same bytes apart). `sha256` is 64 hex
// digits.
std::string EntryObjectPath(std::string_view sha256);
std::string FileObjectPath(std::string_view sha256);
inline std::string ObjectPath(const TManifestEntry& entry) { return EntryObjectPath(entry.Sha256); }
inline std::string ObjectPath(const TManifestFile& file) { return FileObjectPath(file.Sha256); }

// Why `name` cannot be a file or archive name of a manifest, or an entry
// name, in words; empty when it can (the checks Parse makes).
std::string FileNameProblem(std::string_view name);
std::string EntryNameProblem(std::string_view name);

// Whether `text` is 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

}  // namespace vask
