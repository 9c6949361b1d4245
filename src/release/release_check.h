// Whether a signed release may be taken: the release file's signature by one
// of the configured keys, then what its trusted comment says about its
// number and age. The patcher and `vaskpack release verify` both decide
// through this, so that an operator sees what the players' patchers will do.
//
// Ownership: values; no state. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/minisign.h"

namespace vask {

// Why a release was refused; the first check that failed.
enum class TReleaseFault : uint8_t {
  kNone,
  kMalformedSignature,  // the signature file is not minisign's
  kUnknownKey,          // signed by none of the configured keys
  kBadSignature,        // the file or the trusted comment is not the one signed
  kMalformedComment,    // the trusted comment lacks a valid seq= or expires=
  kRollback,            // older than a release this client has accepted
  kExpired,             // past its expires= time
};

struct TReleaseVerdict {
  TReleaseFault Fault = TReleaseFault::kNone;
  // One line for the log; empty when accepted.
  std::string Reason;
  // The release's number and expiry, read whenever the signature holds.
  TReleaseComment Release{};
  bool ok() const { return Fault == TReleaseFault::kNone; }
};

// Checks `file` against its signature file `signature_file` and `keys`, at
// `now`, for a client whose highest accepted release number is
// `highest_accepted` (0 for one that has accepted none). A release with that
// same number is taken again: it is the one this client already has.
TReleaseVerdict CheckRelease(std::string_view file, std::string_view signature_file,
                             const std::vector<TMinisignKey>& keys, std::chrono::sys_seconds now,
                             uint64_t highest_accepted);

// "YYYY-MM-DDTHH:MM:SSZ", as expires= takes it.
std::string FormatUtc(std::chrono::sys_seconds time);

}  // namespace vask
