#include <cstdlib>

#include "user_folders.h"

namespace tarn {

UserEnvironment userEnvironment() {
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return {.home = read("HOME"), .configHome = read("XDG_CONFIG_HOME")};
}

}  // namespace tarn
