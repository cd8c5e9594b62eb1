#include "browser_folders.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "user_folders.h"

namespace tarn {
namespace {

// Chromium is the browser Debian ships, and on a fresh account it makes its
// folder only when first started, which is after the installation.
constexpr std::array<BrowserName, 5> kBrowsers = {{
    {"google-chrome", true},
    {"chromium", true},
    {"net.imput.helium", false},
    {"BraveSoftware/Brave-Browser", false},
    {"microsoft-edge", false},
}};

}  // namespace

std::span<const BrowserName> platformBrowsers() { return kBrowsers; }

// $XDG_CONFIG_HOME when it is an absolute path, else HOME/.config: where the
// browsers make their folders. A relative value is ignored, as the base
// directory rules ask.
Result<std::string> browsersHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  auto home = homeFolder();
  if (!home) return home;
  return *home + "/.config";
}

}  // namespace tarn
