#include <array>
#include <cstdlib>
#include <string_view>

#include "browser_folders.h"
#include "user_folders.h"

namespace tarn {
namespace {

constexpr std::array<std::string_view, 5> kBrowsers = {
    "google-chrome", "chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "microsoft-edge",
};

// $XDG_CONFIG_HOME when it is an absolute path, else HOME/.config: the
// browsers put their user data folders there. A relative value is to be
// ignored, as the base directory rules say.
Result<std::string> configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  auto home = homeFolder();
  if (!home) return home;
  return *home + "/.config";
}

}  // namespace

Result<std::vector<std::string>> browserFolders() {
  auto config = configHome();
  if (!config) return std::unexpected(config.error());
  std::vector<std::string> folders;
  for (std::string_view name : kBrowsers) folders.push_back(*config + "/" + std::string(name));
  return folders;
}

}  // namespace tarn
