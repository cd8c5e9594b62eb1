#include "shared_library.h"
#include "zip_library.h"

namespace tarn {

// Debian ships no static libzip; the system's one is opened by its soname.
Result<const ZipApi*> zipLibrary() {
#define TARN_ZIP_BIND(name) bindSymbol(lib, #name, table.name)&&
  static const Result<ZipApi> api = loadLibrary<ZipApi>(
      "libzip.so.4", [](void* lib, ZipApi& table) { return TARN_ZIP_FUNCTIONS(TARN_ZIP_BIND) true; });
#undef TARN_ZIP_BIND
  if (!api) return std::unexpected(api.error());
  return &*api;
}

}  // namespace tarn
