#pragma once

#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "user_folders.h"

// Where this platform's Chromium-family browsers keep their per-user folders.
namespace tarn {

struct BrowserFolder {
  std::string path;
  // Registered even before the browser has made its folder: the platform's
  // usual browsers, which a user may well start for the first time only
  // after installing.
  bool always;
};

// The browsers' folders for the user of `env`, in the order they are
// registered. Fails as homeFolder() does.
[[nodiscard]] Result<std::vector<BrowserFolder>> browserFolders(const UserEnvironment& env);

// Every folder of the browser table (browser_table.h), in order: each row's
// stable folder, then its channels' folders.
struct BrowserName {
  std::string folder;  // below browsersHome()
  bool always;
};
std::span<const BrowserName> platformBrowsers();

// The folder that holds the browsers' folders; each platform's file gives it.
[[nodiscard]] Result<std::string> browsersHome(const UserEnvironment& env);

}  // namespace tarn
