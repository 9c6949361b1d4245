// Names that arrive with a patch (entry names, the archive a patch names as
// its target, record names of RGZ patches) become paths under the client
// folder or entries of a GRF archive. A patch comes from a server, so such a
// name is outside input: it must never lead out of the client folder, nor
// reach a device when it becomes a file there. An archive entry is no file
// yet, so a device name is harmless there; but the entry may be extracted
// into a folder one day, so it must not lead out of one either.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "storage/storage.h"

namespace vask {

// Why `Name` may not be used as a path under the client folder, in words
// ("leads to a parent folder"), or empty when it may. Refused: an empty name;
// a folder part made only of dots and blanks with two dots or more (".."); a
// name that starts with "\" or "/" (absolute, and UNC "\\server\share"); a
// drive prefix ("C:"); a part that names a device (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case, with or without an extension).
// "\" and "/" both separate folders.
std::string_view PatchNameProblem(std::string_view Name);

// The same for an entry of a patch whose target is `Target`: the check above
// for the client folder (dtFile, and any unknown target); for a GRF archive
// (dtGRF) device names pass, while a zero byte and a name longer than a
// table record holds (kGRFMaxNameLength) are refused as well.
std::string_view PatchNameProblem(std::string_view Name, TVaskDataType Target);

// The same checks as a Status whose message names the entry:
// `"..\x.txt": leads to a parent folder`.
Status CheckPatchName(std::string_view Name);
Status CheckPatchName(std::string_view Name, TVaskDataType Target);

}  // namespace vask
