#pragma once

#include <string_view>

#include "error.h"

namespace tarn {

// The bytes of a file placed into the executable at build time, by name
// ("assets/beta-update.json", "assets/tarn-beta-update.zip").
[[nodiscard]] Result<std::string_view> bundledFile(std::string_view name);

}  // namespace tarn
