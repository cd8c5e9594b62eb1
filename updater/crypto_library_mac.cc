#include "crypto_library.h"

namespace tarn {

// libcrypto is linked in on macOS (the system's one is not for programs to
// use), so the table holds the linked functions and nothing is loaded.
Result<const CryptoApi*> cryptoLibrary() {
#define TARN_CRYPTO_ADDRESS(name) &::name,
  static const CryptoApi api{TARN_CRYPTO_FUNCTIONS(TARN_CRYPTO_ADDRESS)};
#undef TARN_CRYPTO_ADDRESS
  return &api;
}

}  // namespace tarn
