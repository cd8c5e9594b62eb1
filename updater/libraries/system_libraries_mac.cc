// libcrypto and libzip are linked in on macOS (the system's libcrypto is not
// for programs to use, and no libzip comes with the system), so their tables
// hold the linked functions. libcurl is the system's own, opened on the first
// download.
#include "crypto_library.h"
#include "curl_library.h"
#include "shared_library.h"
#include "zip_library.h"

namespace tarn {

#define TARN_ADDRESS(name) &::name,
#define TARN_BIND(name) bindSymbol(lib, #name, table.name)&&

Result<const CryptoApi*> cryptoLibrary() {
  static const CryptoApi api{TARN_CRYPTO_FUNCTIONS(TARN_ADDRESS)};
  return &api;
}

Result<const ZipApi*> zipLibrary() {
  static const ZipApi api{TARN_ZIP_FUNCTIONS(TARN_ADDRESS)};
  return &api;
}

// By full path: a bare name would also search /usr/local/lib, where another
// libcurl may lie.
Result<const CurlApi*> curlLibrary() {
  static const Result<CurlApi> api = loadLibrary<CurlApi>(
      "/usr/lib/libcurl.4.dylib", [](void* lib, CurlApi& table) { return TARN_CURL_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

#undef TARN_BIND
#undef TARN_ADDRESS

}  // namespace tarn
