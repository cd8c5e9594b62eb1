#pragma once

#include <string>
#include <vector>

#include "error.h"

// Where this platform's Chromium-family browsers keep their per-user folders.
namespace tarn {

// The browsers' folders for this user, in the order they are registered;
// the first is Chrome's, which is written even when Chrome has not made it.
// Fails as homeFolder() does.
[[nodiscard]] Result<std::vector<std::string>> browserFolders();

}  // namespace tarn
