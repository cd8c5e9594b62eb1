#include <array>
#include <string_view>

#include "browser_folders.h"
#include "user_folders.h"

namespace tarn {
namespace {

constexpr std::array<std::string_view, 5> kBrowsers = {
    "Google/Chrome", "Chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "Microsoft Edge",
};

}  // namespace

Result<std::vector<std::string>> browserFolders() {
  auto support = applicationSupport();
  if (!support) return std::unexpected(support.error());
  std::vector<std::string> folders;
  for (std::string_view name : kBrowsers) folders.push_back(*support + "/" + std::string(name));
  return folders;
}

}  // namespace tarn
