// The local state store: named system variables kept between runs in a
// tagged file (a compound "Sys" in the root, one child per variable). The
// one variable the patcher uses is "patch_id", the number of the last patch
// applied successfully.
//
// Ownership: the store owns its tree (ANBT) and frees it without saving. It
// has no lock; one thread at a time may use it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "state/tagged_file.h"

namespace vask {

// A variable's value: unassigned, an integer or a narrow string. Reading
// gives int32_t or std::string; uint32_t is accepted when writing and keeps
// its bit pattern.
using TSysValue = std::variant<std::monostate, int32_t, uint32_t, std::string>;

// The key of the last applied patch's number.
inline constexpr const char* kPatchIdKey = "patch_id";
// The key of the highest signed release number this client has taken, a
// decimal string (release numbers have 64 bits, a tag's integer 32).
inline constexpr const char* kReleaseSeqKey = "release_seq";

class TDatabase {
 public:
  // Loads `FileName` when it exists; a file that cannot be read leaves the
  // store empty, as if there were none. Writes nothing.
  explicit TDatabase(std::string FileName);
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;
  ~TDatabase();

  // A TTagInt gives its integer, a TTagString its string; anything else,
  // or no such key, gives unassigned.
  TSysValue GetSysVariable(const std::string& AKey);
  // Replaces the variable (unassigned removes it) and rewrites the whole
  // file at once. The value stays in memory when the file cannot be
  // written; the result says whether it was (the patcher ignores it). A
  // string longer than a tag can hold (65535 bytes) changes nothing and
  // gives false.
  bool SetSysVariable(const std::string& AKey, const TSysValue& AValue);

  // The last applied patch's number: "patch_id" read as a signed 32-bit
  // decimal and taken as unsigned, 0 when absent or not a number.
  uint32_t GetPatchID();
  // Stores it as the integer with the same 32 bits and saves.
  bool SetPatchID(uint32_t Value);

  // The highest release number accepted by a run that succeeded, 0 when
  // none was (or the value is no decimal number of 64 bits, as with
  // "patch_id").
  uint64_t GetReleaseSeq();
  bool SetReleaseSeq(uint64_t Value);

  const std::string& FileName() const { return fFileName; }

  TNBTClass ANBT;

 private:
  TTagCompound& Sys();

  std::string fFileName;
};

// Reads the patch number out of a status file of the earlier "ACE" format:
// the three bytes "ACE", and a 32-bit little-endian number at offset 11. False
// (and `PatchID` untouched) when the file is missing, short or of another kind.
bool ImportOldStatusFile(const std::string& FileName, uint32_t& PatchID);

}  // namespace vask
