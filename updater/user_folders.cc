#include "user_folders.h"

#include <cstdlib>

namespace tarn {

Result<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("$HOME is not defined");
  // Browsers refuse a host manifest whose path is relative.
  if (*home != '/') return fail("$HOME is not an absolute path");
  return std::string(home);
}

Result<std::string> applicationSupport() {
  auto home = homeFolder();
  if (!home) return home;
  return *home + "/Library/Application Support";
}

}  // namespace tarn
