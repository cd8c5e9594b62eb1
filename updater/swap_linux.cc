#include "store.h"

namespace tarn {

Result<void> swapDirectories(const std::string&, const std::string&) { return fail("swap not built yet"); }

}  // namespace tarn
