// Pins the ANSI code page for one test, and gives back the locale's when the
// test ends, whatever it asserted.
#pragma once

#include "platform/locale.h"

namespace vask::test {

class CodePageScope {
 public:
  explicit CodePageScope(unsigned code_page) { SetAnsiCodePage(code_page); }
  ~CodePageScope() { SetAnsiCodePage(0); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;
};

}  // namespace vask::test
