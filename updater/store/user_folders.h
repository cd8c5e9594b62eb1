#pragma once

#include <optional>
#include <string>

#include "error.h"

// Where this user's files live, from the user's environment.
namespace tarn {

// The environment variables that place this user's folders.
struct UserEnvironment {
  std::optional<std::string> home;        // HOME
  std::optional<std::string> configHome;  // XDG_CONFIG_HOME: where Linux's browsers keep their folders
};

// Reads them from this process's environment, each platform what its folders
// need (the macOS file leaves configHome unset). Nothing else reads the
// environment for a folder: tests pass their own to the functions below.
[[nodiscard]] UserEnvironment userEnvironment();

// HOME; "$HOME is not defined" when it is unset or empty, "$HOME is not an
// absolute path" when it is relative.
[[nodiscard]] Result<std::string> homeFolder(const UserEnvironment& env);

// HOME/Library/Application Support: the parent of the installation root on
// every platform, and of the browsers' folders on macOS.
[[nodiscard]] Result<std::string> applicationSupport(const UserEnvironment& env);

}  // namespace tarn
