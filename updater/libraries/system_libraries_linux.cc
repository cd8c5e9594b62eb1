// The libraries that only some runs need, opened on first use by their
// sonames: Debian ships no static libzip, and the system's libcrypto is the
// one that libcurl loads for every download anyway.
#include "crypto_library.h"
#include "curl_library.h"
#include "library_sonames.h"
#include "shared_library.h"
#include "zip_library.h"

namespace tarn {

namespace {

// The packages of each on Debian 13 and Ubuntu 24.04 and later (the t64
// names), then on Debian 12.
constexpr LibraryNames cryptoNames{"libcrypto", sonames::crypto, "libssl3t64 or libssl3"};
constexpr LibraryNames zipNames{"libzip", sonames::zip, "libzip5, libzip4t64 or libzip4"};
constexpr LibraryNames curlNames{"libcurl", sonames::curl, "libcurl4t64 or libcurl4"};

}  // namespace

#define TARN_BIND(name) bindSymbol(lib, #name, table.name)&&

Result<const CryptoApi*> cryptoLibrary() {
  static const Result<CryptoApi> api = loadLibrary<CryptoApi>(
      cryptoNames, [](void* lib, CryptoApi& table) { return TARN_CRYPTO_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

Result<const ZipApi*> zipLibrary() {
  static const Result<ZipApi> api =
      loadLibrary<ZipApi>(zipNames, [](void* lib, ZipApi& table) { return TARN_ZIP_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

Result<const CurlApi*> curlLibrary() {
  static const Result<CurlApi> api =
      loadLibrary<CurlApi>(curlNames, [](void* lib, CurlApi& table) { return TARN_CURL_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

#undef TARN_BIND

}  // namespace tarn
