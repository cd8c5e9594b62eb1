#include "zip_library.h"

namespace tarn {

// libzip is linked in on macOS (no copy of it comes with the system), so the
// table holds the linked functions and nothing is loaded.
Result<const ZipApi*> zipLibrary() {
#define TARN_ZIP_ADDRESS(name) &::name,
  static const ZipApi api{TARN_ZIP_FUNCTIONS(TARN_ZIP_ADDRESS)};
#undef TARN_ZIP_ADDRESS
  return &api;
}

}  // namespace tarn
