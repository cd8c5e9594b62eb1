#include "bundled.h"

namespace tarn {

Result<std::string_view> bundledFile(std::string_view) { return fail("no built-in release in this program"); }

}  // namespace tarn
