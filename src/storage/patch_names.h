// Names that arrive with a patch (entry names, the archive a patch names as
// its target, record names of RGZ patches) become paths under the client
// folder. A patch comes from a server, so such a name is outside input: it
// must never lead out of that folder nor reach a device.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vask {

// Why `Name` may not be used as a path under the client folder, in words
// ("leads to a parent folder"), or empty when it may. Refused: an empty name;
// a folder part made only of dots and blanks with two dots or more (".."); a
// name that starts with "\" or "/" (absolute, and UNC "\\server\share"); a
// drive prefix ("C:"); a part that names a device (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case, with or without an extension).
// "\" and "/" both separate folders.
std::string_view PatchNameProblem(std::string_view Name);

// The same check as a Status whose message names the entry:
// `"..\x.txt": leads to a parent folder`.
Status CheckPatchName(std::string_view Name);

}  // namespace vask
