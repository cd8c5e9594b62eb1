#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Where an installation lives: the root and the extension folder inside it.
struct Installation {
  std::string root;
  std::string extension;
};

// Installs the built-in release, copies the running program into the root and
// registers it with the browsers.
[[nodiscard]] Result<Installation> installBundled();

}  // namespace tarn
