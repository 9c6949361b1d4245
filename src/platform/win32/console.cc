/*
 * Flushes stdout before turning off newline translation for later output.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace vask {

void SetBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace vask
