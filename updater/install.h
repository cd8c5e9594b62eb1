#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Installs the built-in release, copies the running program into the root and
// registers it with the browsers. Returns the extension folder's path.
[[nodiscard]] Result<std::string> installBundled();

}  // namespace tarn
