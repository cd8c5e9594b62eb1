#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Removes `path` and everything below it; a missing path is no error. Links
// are removed as links, never followed, also when `path` itself is one. At
// most a few descriptors are open at any time, however deep the tree, and no
// path longer than `path` plus one name is ever given to the system.
[[nodiscard]] Result<void> removeTree(const std::string& path);

}  // namespace tarn
