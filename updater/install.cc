#include "install.h"

namespace tarn {

Result<std::string> installBundled() { return fail("installation of the built-in release is not built yet"); }

}  // namespace tarn
