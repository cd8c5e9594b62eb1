#pragma once

#include <string>
#include <string_view>

// The installation root: its own name and the entries the updater keeps in
// it. The setup files lie there too (setup_files.h).
namespace tarn::root_layout {

// The root's own name, in the user's Application Support folder.
inline constexpr std::string_view kName = "Tarn Beta";

inline constexpr std::string_view kExtension = "extension";   // the folder the browser loads
inline constexpr std::string_view kPrevious = "previous";     // the folder the last update replaced
inline constexpr std::string_view kUpdater = "tarn-updater";  // the copy the browsers start
inline constexpr std::string_view kLock = "update.lock";      // created once, never written or removed
inline constexpr std::string_view kStagePrefix = ".stage-";   // a commit's stage, before a random suffix

// Beside the root, not in it: where an uninstallation moves the root in one
// step before removing it. One left stuck there gets a further "-" and a
// random suffix on the next run.
inline constexpr std::string_view kAsideSuffix = ".removing";

// The root's aside name: `root` followed by kAsideSuffix.
inline std::string aside(std::string_view root) {
  std::string named(root);
  named += kAsideSuffix;
  return named;
}

// The path of `name` in the folder `root`.
inline std::string path(std::string_view root, std::string_view name) {
  std::string joined(root);
  joined += '/';
  joined += name;
  return joined;
}

}  // namespace tarn::root_layout
