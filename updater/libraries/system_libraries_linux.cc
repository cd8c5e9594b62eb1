// The libraries that only some runs need, opened on first use by their
// sonames: Debian ships no static libzip, and the system's libcrypto is the
// one that libcurl loads for every download anyway.
#include "crypto_library.h"
#include "curl_library.h"
#include "shared_library.h"
#include "zip_library.h"

namespace tarn {

#define TARN_BIND(name) bindSymbol(lib, #name, table.name)&&

Result<const CryptoApi*> cryptoLibrary() {
  static const Result<CryptoApi> api = loadLibrary<CryptoApi>(
      "libcrypto.so.3", [](void* lib, CryptoApi& table) { return TARN_CRYPTO_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

Result<const ZipApi*> zipLibrary() {
  static const Result<ZipApi> api =
      loadLibrary<ZipApi>("libzip.so.4", [](void* lib, ZipApi& table) { return TARN_ZIP_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

Result<const CurlApi*> curlLibrary() {
  static const Result<CurlApi> api = loadLibrary<CurlApi>(
      "libcurl.so.4", [](void* lib, CurlApi& table) { return TARN_CURL_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

#undef TARN_BIND

}  // namespace tarn
