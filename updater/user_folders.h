#pragma once

#include <string>

#include "error.h"

// Where this user's files live, from the HOME environment variable.
namespace tarn {

// HOME; "$HOME is not defined" when it is unset or empty, "$HOME is not an
// absolute path" when it is relative.
[[nodiscard]] Result<std::string> homeFolder();

// HOME/Library/Application Support: the parent of the installation root on
// every platform, and of the browsers' folders on macOS.
[[nodiscard]] Result<std::string> applicationSupport();

}  // namespace tarn
