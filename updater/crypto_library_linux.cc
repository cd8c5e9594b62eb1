#include "crypto_library.h"
#include "shared_library.h"

namespace tarn {

// The system's libcrypto, by its soname: the same library that libcurl loads
// for every download.
Result<const CryptoApi*> cryptoLibrary() {
#define TARN_CRYPTO_BIND(name) bindSymbol(lib, #name, table.name)&&
  static const Result<CryptoApi> api = loadLibrary<CryptoApi>(
      "libcrypto.so.3", [](void* lib, CryptoApi& table) { return TARN_CRYPTO_FUNCTIONS(TARN_CRYPTO_BIND) true; });
#undef TARN_CRYPTO_BIND
  if (!api) return std::unexpected(api.error());
  return &*api;
}

}  // namespace tarn
