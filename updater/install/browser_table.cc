#include "browser_table.h"

#include <vector>

#include "browser_folders.h"

// The folders' view of the platform's table; the doctor reads the policies'
// (browser_policy.cc).
namespace tarn {

std::span<const BrowserName> platformBrowsers() {
  static const std::vector<BrowserName> names = [] {
    std::vector<BrowserName> all;
    for (const BrowserRow& row : platformBrowserTable()) {
      all.push_back({std::string(row.folder), row.always});
      for (std::string_view channel : row.channels) {
        if (!channel.empty()) all.push_back({std::string(row.folder) + std::string(channel), false});
      }
    }
    return all;
  }();
  return names;
}

}  // namespace tarn
