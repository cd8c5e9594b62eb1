#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Exchanges two existing entries in one atomic step (swap_<platform>.cc);
// the system's error when either is missing or the file system cannot.
[[nodiscard]] Result<void> swapDirectories(const std::string& a, const std::string& b);

}  // namespace tarn
