#include "shared_library.h"
#include "zip_library.h"

namespace tarn {
namespace {

// Debian ships no static libzip; the system's one is opened by its soname.
Result<ZipApi> load() {
  auto library = openLibrary("libzip.so.4");
  if (!library) return std::unexpected(library.error());
  ZipApi api{};
#define TARN_ZIP_BIND(name) \
  if (!bindSymbol(*library, #name, api.name)) return loaderFailure();
  TARN_ZIP_FUNCTIONS(TARN_ZIP_BIND)
#undef TARN_ZIP_BIND
  return api;
}

}  // namespace

Result<const ZipApi*> zipLibrary() {
  static const Result<ZipApi> api = load();
  if (!api) return std::unexpected(api.error());
  return &*api;
}

}  // namespace tarn
