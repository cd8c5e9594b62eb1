#include "browser_table.h"

#include <vector>

#include "browser_folders.h"
#include "browser_policy.h"

// The two views of the platform's table that the rest of the program reads.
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

std::span<const PolicySource> platformPolicySources() {
  static const std::vector<PolicySource> sources = [] {
    std::vector<PolicySource> known;
    for (const BrowserRow& row : platformBrowserTable()) {
      if (row.policies) known.push_back({row.name, *row.policies});
    }
    return known;
  }();
  return sources;
}

}  // namespace tarn
