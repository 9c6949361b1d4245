/*
 * Turns a release file, its signature file and the configured keys into a verdict, stopping at the
 * first check that fails. CheckRelease parses the signature file, verifies it, then parses the
 * trusted comment and compares its number and expiry with the caller's. The comment is read after
 * VerifyMinisign has passed, so unverified text never decides on number or age.
 */
#include "release/release_check.h"

#include <cstdio>

namespace vask {

namespace {

// Steps that break, like a value missing from the switch, end in kBadSignature, so a step added
// without a case still refuses the file.
TReleaseFault FaultOf(TSignatureStep step) {
  switch (step) {
    case TSignatureStep::kVerified: return TReleaseFault::kNone;
    case TSignatureStep::kSignatureFile: return TReleaseFault::kMalformedSignature;
    case TSignatureStep::kUnknownKey: return TReleaseFault::kUnknownKey;
    // A crypto library that cannot check is no reason to take the file.
    case TSignatureStep::kCrypto:
    case TSignatureStep::kFileSignature:
    case TSignatureStep::kGlobalSignature: break;
  }
  return TReleaseFault::kBadSignature;
}

}  // namespace

TReleaseVerdict CheckRelease(std::string_view file, std::string_view signature_file,
                             const std::vector<TMinisignKey>& keys, std::chrono::sys_seconds now,
                             uint64_t highest_accepted) {
  TReleaseVerdict verdict;
  const Result<TMinisignSignature> signature = ParseMinisignSignature(signature_file);
  if (!signature) {
    verdict.Fault = TReleaseFault::kMalformedSignature;
    verdict.Reason = signature.message();
    return verdict;
  }
  const TSignatureCheck check = VerifyMinisign(file, *signature, keys);
  if (!check.ok()) {
    verdict.Fault = FaultOf(check.Step);
    verdict.Reason = check.Reason;
    return verdict;
  }
  const Result<TReleaseComment> comment = ParseReleaseComment(signature->TrustedComment);
  if (!comment) {
    verdict.Fault = TReleaseFault::kMalformedComment;
    verdict.Reason = comment.message();
    return verdict;
  }
  // Set before the last two checks, so a kRollback or kExpired verdict still tells which release
  // was refused. With highest_accepted 7, number 7 goes on to the expiry check, while 6 is a
  // rollback whether expired or not.
  verdict.Release = *comment;
  if (comment->Seq < highest_accepted) {
    verdict.Fault = TReleaseFault::kRollback;
    verdict.Reason = "release " + std::to_string(comment->Seq) + " is older than release " +
                     std::to_string(highest_accepted) + ", which this client has accepted";
  } else if (comment->Expires <= now) {
    verdict.Fault = TReleaseFault::kExpired;
    verdict.Reason =
        "release " + std::to_string(comment->Seq) + " expired at " + FormatUtc(comment->Expires);
  }
  return verdict;
}

std::string FormatUtc(std::chrono::sys_seconds time) {
  // Rounds down even before 1970, so the clock part is never negative: one second before the epoch
  // gives 1969-12-31 and 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace vask
