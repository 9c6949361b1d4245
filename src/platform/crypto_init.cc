#include "platform/crypto_init.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

namespace vask {

namespace {

// libgcrypt's notes go nowhere: on Windows its random gatherer tells
// whoever reads stderr to run "diskperf -y", which a tool's one-line
// failures and listings have no room for. Warnings and errors still show.
void LogHandler(void* /*opaque*/, int level, const char* format, va_list arguments) {
  if (level < GCRY_LOG_WARN || level == GCRY_LOG_DEBUG) return;
  std::vfprintf(stderr, format, arguments);
}

}  // namespace

// libgcrypt wants its set-up done once before any other call. What the
// program handles is public (downloads, keys and signatures); the tool's
// secret keys live in ordinary memory too, so secure memory, whose lack
// would only bring warnings, stays off.
const char* CryptoFault() {
  static const char* const fault = []() -> const char* {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) return nullptr;
    gcry_set_log_handler(LogHandler, nullptr);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      return "libgcrypt is older than the " GCRYPT_VERSION " this program was built with";
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return nullptr;
  }();
  return fault;
}

}  // namespace vask
