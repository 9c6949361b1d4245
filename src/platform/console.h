// The program's standard streams.
#pragma once

namespace vask {

// Standard output passes bytes through unchanged: Windows opens it in text
// mode, which turns every "\n" into "\r\n" and would damage files written
// to it. Nothing to do on POSIX.
void SetBinaryStandardOutput();

}  // namespace vask
