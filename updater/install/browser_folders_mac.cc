#include "browser_folders.h"

#include <array>
#include <string_view>

namespace tarn {
namespace {

// Each release channel keeps its own user data folder, and with it its own
// NativeMessagingHosts.
constexpr std::array<BrowserName, 13> kBrowsers = {{
    {"Google/Chrome", true},
    {"Google/Chrome Beta", false},
    {"Google/Chrome Dev", false},
    {"Google/Chrome Canary", false},
    {"Chromium", false},
    {"net.imput.helium", false},
    {"BraveSoftware/Brave-Browser", false},
    {"BraveSoftware/Brave-Browser-Beta", false},
    {"BraveSoftware/Brave-Browser-Nightly", false},
    {"Microsoft Edge", false},
    {"Microsoft Edge Beta", false},
    {"Microsoft Edge Dev", false},
    {"Microsoft Edge Canary", false},
}};

}  // namespace

std::span<const BrowserName> platformBrowsers() { return kBrowsers; }

Result<std::string> browsersHome(const UserEnvironment& env) { return applicationSupport(env); }

}  // namespace tarn
