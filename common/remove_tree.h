#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Removes `path` and everything below it; a missing path is no error. Links
// are removed as links, never followed, also when `path` itself is one. At
// most a few descriptors are open at any time, however deep the tree, and no
// path longer than `path` plus one name is ever given to the system. A folder
// of another mount than `path`'s (something mounted inside it, a bind mount
// of the same file system too) is never entered: it stays with its content,
// and so do the folders above it, while everything else goes; the result is
// then "Device or resource busy".
[[nodiscard]] Result<void> removeTree(const std::string& path);

}  // namespace tarn
