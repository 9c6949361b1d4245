// The program's standard streams, and the user at the terminal.
#pragma once

#include <optional>
#include <string>

namespace vask {

// Standard output passes bytes through unchanged: Windows opens it in text
// mode, which turns every "\n" into "\r\n" and would damage files written
// to it. Nothing to do on POSIX.
void SetBinaryStandardOutput();

// Shows `prompt` on the process's terminal (its console on Windows) and
// reads one line there without echoing it, for a passphrase; the line
// without its end, in UTF-8 on Windows. The terminal, not standard input:
// input from a pipe is no answer. std::nullopt when there is no terminal or
// nothing was typed before the input ended.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

}  // namespace vask
