#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Where an installation lives: the root and the extension folder inside it.
struct installation {
  std::string root;
  std::string extension;
};

// Fails with "the home folder's path is not valid UTF-8" for a root whose
// path is not UTF-8: the host manifest carries the updater's path as JSON
// text, where such a path could only be written with U+FFFD in it, which no
// browser can start.
[[nodiscard]] Result<void> installableRoot(const std::string& root);

// Installs the built-in release, copies the running program into the root and
// registers it with the browsers.
[[nodiscard]] Result<installation> installBundled();

}  // namespace tarn
