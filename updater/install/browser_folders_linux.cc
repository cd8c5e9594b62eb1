#include "browser_folders.h"

#include <array>
#include <string_view>

namespace tarn {
namespace {

// Each release channel keeps its own user data folder, and with it its own
// NativeMessagingHosts. Chromium is the browser Debian ships, and on a fresh
// account it makes its folder only when first started, which is after the
// installation. Chrome's dev channel is "unstable" on Linux.
constexpr std::array<BrowserName, 12> kBrowsers = {{
    {"google-chrome", true},
    {"google-chrome-beta", false},
    {"google-chrome-unstable", false},
    {"google-chrome-canary", false},
    {"chromium", true},
    {"net.imput.helium", false},
    {"BraveSoftware/Brave-Browser", false},
    {"BraveSoftware/Brave-Browser-Beta", false},
    {"BraveSoftware/Brave-Browser-Nightly", false},
    {"microsoft-edge", false},
    {"microsoft-edge-beta", false},
    {"microsoft-edge-dev", false},
}};

}  // namespace

std::span<const BrowserName> platformBrowsers() { return kBrowsers; }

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
