#include <cstdlib>

#include "user_folders.h"

namespace tarn {

// The browsers keep their folders in Application Support, whatever
// XDG_CONFIG_HOME says.
UserEnvironment userEnvironment() {
  const char* home = std::getenv("HOME");
  return {.home = home ? std::optional<std::string>(home) : std::nullopt};
}

}  // namespace tarn
