#include "browser_folders.h"

namespace tarn {

Result<std::vector<BrowserFolder>> browserFolders(const UserEnvironment& env) {
  auto home = browsersHome(env);
  if (!home) return std::unexpected(home.error());
  std::vector<BrowserFolder> folders;
  for (const BrowserName& b : platformBrowsers()) folders.push_back({*home + "/" + b.folder, b.always});
  return folders;
}

}  // namespace tarn
