// vaskpack release snapshot: what a client folder is, as the operator
// publishes it once a release (manifest/manifest.h).
//
// release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...]
//                  [--exclude PATTERN ...]
//   Writes OUT_DIR/client.manifest and, under OUT_DIR/objects/, every
//   content it names that is not there yet: each loose file deflated, each
//   GRF entry's stored bytes as they are. The archives are those --grf names
//   (relative to CLIENT_DIR), by default every *.grf at its top, in any
//   letter case; every other file is a loose file. Left out: what an
//   --exclude pattern matches ("*" any run of characters but "/", "?" one
//   such character, ASCII letters in any case), matched against the name
//   with "/" between folders and against each of its folders, so "save"
//   and "save/*" both leave the whole folder out; and OUT_DIR itself when it
//   lies in CLIENT_DIR. Objects and the manifest are written under a
//   temporary name and then renamed, the manifest last: a snapshot cut
//   short leaves no half object and no manifest naming a missing one.
//   Prints "N files, M entries in K archives, W objects written (B bytes)".
#pragma once

#include "command.h"

namespace vask::pack {

inline constexpr const char* kSnapshotUsage =
    "release snapshot CLIENT_DIR OUT_DIR [--patch N] [--grf NAME ...] [--exclude PATTERN ...]";

// The words after "release snapshot"; the exit code.
int RunSnapshot(const Args& args);

}  // namespace vask::pack
