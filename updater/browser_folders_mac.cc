#include "browser_folders.h"

#include <array>
#include <string_view>

#include "user_folders.h"

namespace tarn {
namespace {

constexpr std::array<BrowserName, 5> kBrowsers = {{
    {"Google/Chrome", true},
    {"Chromium", false},
    {"net.imput.helium", false},
    {"BraveSoftware/Brave-Browser", false},
    {"Microsoft Edge", false},
}};

}  // namespace

std::span<const BrowserName> platformBrowsers() { return kBrowsers; }

Result<std::string> browsersHome() { return applicationSupport(); }

}  // namespace tarn
