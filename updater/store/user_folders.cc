#include "user_folders.h"

namespace tarn {

Result<std::string> homeFolder(const UserEnvironment& env) {
  if (!env.home || env.home->empty()) return fail("$HOME is not defined");
  // Browsers refuse a host manifest whose path is relative.
  if (!env.home->starts_with('/')) return fail("$HOME is not an absolute path");
  return *env.home;
}

Result<std::string> applicationSupport(const UserEnvironment& env) {
  auto home = homeFolder(env);
  if (!home) return home;
  return *home + "/Library/Application Support";
}

}  // namespace tarn
