// libgcrypt's one-time set-up, for every layer that hashes or signs with it
// (SHA-256 here, minisign's signatures in the release layer). No libgcrypt
// type shows here, so including this needs none of its headers.
#pragma once

namespace vask {

// Sets libgcrypt up once for the whole program on the first call; null when
// it is usable, else why not. Safe to call from any thread.
const char* CryptoFault();

}  // namespace vask
