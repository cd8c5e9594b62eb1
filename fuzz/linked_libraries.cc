// The fuzz targets link libzip and libcrypto in (fuzz/CMakeLists.txt), so
// their tables hold the linked functions, as on macOS: a target must start on
// a runner that has neither library under the name the updater opens.
#include "crypto_library.h"
#include "zip_library.h"

namespace tarn {

#define TARN_ADDRESS(name) &::name,

Result<const CryptoApi*> cryptoLibrary() {
  static const CryptoApi api{TARN_CRYPTO_FUNCTIONS(TARN_ADDRESS)};
  return &api;
}

Result<const ZipApi*> zipLibrary() {
  static const ZipApi api{TARN_ZIP_FUNCTIONS(TARN_ADDRESS)};
  return &api;
}

#undef TARN_ADDRESS

}  // namespace tarn
