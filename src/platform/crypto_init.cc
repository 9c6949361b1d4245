#include "platform/crypto_init.h"

#include <gcrypt.h>

namespace vask {

// libgcrypt wants its set-up done once before any other call. What the
// program handles is public (downloads, keys and signatures); the tool's
// secret keys live in ordinary memory too, so secure memory, whose lack
// would only bring warnings, stays off.
const char* CryptoFault() {
  static const char* const fault = []() -> const char* {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) return nullptr;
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
