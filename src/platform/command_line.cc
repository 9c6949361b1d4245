/*
 * Splits a command line the way Windows programs commonly do: the program name first, without
 * escapes, then each further argument character by character, a blank ending it only outside
 * quotes.
 */
#include "platform/process.h"

namespace vask {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  size_t i = 0;
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  // The program name knows no escapes: a quoted run, or up to a blank.
  std::string program;
  if (line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    const size_t end = close == std::string::npos ? n : close;
    program = line.substr(i + 1, end - i - 1);
    // Text directly after the closing quote starts the next argument, even without a blank.
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && !IsBlank(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      const char c = line[i];
      if (c == '\\') {
        size_t j = i;
        while (j < n && line[j] == '\\') ++j;
        const size_t count = j - i;
        // Three backslashes before a quote give one backslash and a literal quote; two give one
        // backslash, and the quote toggles grouping.
        if (j < n && line[j] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            i = j + 1;
          } else {
            i = j;  // the quote groups
          }
        } else {
          arg.append(count, '\\');
          i = j;
        }
      } else if (c == '"') {
        // A doubled quote inside a group is one literal quote, and the group stays open.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    // Pushed even when empty, so a bare pair of quotes still counts as an argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace vask
