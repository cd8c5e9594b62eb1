#include "browser_folders.h"

namespace tarn {

// $XDG_CONFIG_HOME when it is an absolute path, else HOME/.config: where the
// browsers make their folders. A relative value is ignored, as the base
// directory rules ask.
Result<std::string> browsersHome(const UserEnvironment& env) {
  if (env.configHome && env.configHome->starts_with('/')) return *env.configHome;
  auto home = homeFolder(env);
  if (!home) return home;
  return *home + "/.config";
}

}  // namespace tarn
