#include "browser_folders.h"

#include <array>
#include <string_view>

#include "user_folders.h"

namespace tarn {
namespace {

struct Browser {
  std::string_view folder;
  bool always;
};

constexpr std::array<Browser, 5> kBrowsers = {{
    {"Google/Chrome", true},
    {"Chromium", false},
    {"net.imput.helium", false},
    {"BraveSoftware/Brave-Browser", false},
    {"Microsoft Edge", false},
}};

}  // namespace

Result<std::vector<BrowserFolder>> browserFolders() {
  auto support = applicationSupport();
  if (!support) return std::unexpected(support.error());
  std::vector<BrowserFolder> folders;
  for (const Browser& b : kBrowsers) folders.push_back({*support + "/" + std::string(b.folder), b.always});
  return folders;
}

}  // namespace tarn
