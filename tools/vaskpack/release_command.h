// vaskpack release: the operator's minisign keys and release signatures, in
// minisign's own formats, so that either tool reads what the other writes.
//
// release keygen SECRET PUBLIC [--unencrypted] [--force]
//   Makes a key pair: SECRET, minisign's secret-key file (owner-only where
//   the system has permissions), encrypted with scrypt under a passphrase,
//   or not at all with --unencrypted; PUBLIC, the two-line .pub file.
//   Prints the "RW..." line for config.ini's ReleaseKeys. Existing files
//   stay unless --force.
// release sign --key SECRET --seq N|next --expires DAYS FILE
//   Writes FILE.minisig with the trusted comment
//   "seq=N expires=YYYY-MM-DDTHH:MM:SSZ", DAYS days from now, and prints
//   "release N, expires ...". --seq is required: a wrong number locks
//   players out (lower than theirs) or skips ahead for good, so it is never
//   guessed; "next" is one more than the number in the FILE.minisig there
//   now, or 1 without one. A failed sign leaves the old FILE.minisig.
// release verify --key PUBLIC FILE
//   Decides on FILE and FILE.minisig as the patcher does, now, for a client
//   that has accepted no release yet. PUBLIC is a .pub file or the key
//   itself ("RW...", several separated by blanks as in ReleaseKeys). Prints
//   "release N, expires ..." when it is taken, else the reason (exit 1).
// release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...] [--exclude PATTERN ...]
//   The client manifest and its objects (snapshot_command.h).
//
// Passphrases come from the environment variable VASKPACK_PASSPHRASE when
// it is set (for automation), else from the terminal without echo: twice
// for keygen, once for sign.
#pragma once

#include "command.h"

namespace vask::pack {

// The forms of the family, for the tool's usage text.
inline constexpr const char* kReleaseUsage =
    "release keygen SECRET PUBLIC [--unencrypted] [--force] | "
    "release sign --key SECRET --seq N|next --expires DAYS FILE | "
    "release verify --key PUBLIC FILE | "
    "release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...] [--exclude PATTERN ...]";

// Runs `vaskpack release ...` with the words after "release"; returns the
// exit code (0 success, 1 failure, 2 usage error).
int RunRelease(const Args& args);

}  // namespace vask::pack
