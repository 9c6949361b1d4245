// Small routines several subsystems share. None keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vask {

// Starts `CommandLine` (program first, quoted when it holds blanks) as a new
// process; with `Wait`, returns once it has ended. Failures are not reported:
// the self-update hand-over has nobody left to tell.
void LaunchProcess(const std::string& CommandLine, bool Wait);

// Creates the folder part of `Path` (up to its last "\" or "/") with every
// missing parent. Failures surface where the file is used.
void EnsureFileFolder(const std::string& Path);

// Reads the patch number out of a status file of the earlier "ACE" format:
// the three bytes "ACE", and a 32-bit little-endian number at offset 11. False
// (and `PatchID` untouched) when the file is missing, short or of another kind.
bool ImportOldStatusFile(const std::string& FileName, uint32_t& PatchID);

// Appends the parts of `Text` between `Separator`s to `List`; with a non-zero
// `Limit`, at most that many parts, the last holding the rest of the text.
void SplitByChar(char Separator, const std::string& Text, std::vector<std::string>& List,
                 uint16_t Limit);

// "1023 B", "1 KiB", "5 MiB": whole units of 1024, up to TiB.
std::string FormatByteSize(uint32_t Value);

}  // namespace vask
