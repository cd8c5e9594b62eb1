// libcrypto and libzip linked into the program, their tables holding the
// linked functions: on macOS (the system's libcrypto is not for programs to
// use, and no libzip comes with the system), and in the fuzz targets, which
// must start on a runner that has neither library under the name the updater
// opens.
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
