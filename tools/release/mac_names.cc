#include "mac_names.h"

#include <unicase.h>
#include <uninorm.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace tarn::release_tool {
namespace {

// Full case folding with canonical decomposition: the form in which a Mac's
// file systems compare names.
std::string macKey(std::string_view name) {
  std::size_t length = 0;
  uint8_t* folded =
      u8_casefold(reinterpret_cast<const uint8_t*>(name.data()), name.size(), nullptr, UNINORM_NFD, nullptr, &length);
  if (!folded) return std::string(name);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(folded, &std::free);
  return std::string(reinterpret_cast<const char*>(folded), length);
}

}  // namespace

Result<void> refuseMacCollisions(const std::vector<FolderEntry>& entries) {
  // Keyed without the trailing "/": a file and a folder of one name collide.
  std::unordered_map<std::string, std::string> seen;  // key -> the name that gave it first
  for (const FolderEntry& entry : entries) {
    const std::string_view name = entry.name;
    for (std::size_t end = 0; end < name.size();) {
      const std::size_t slash = name.find('/', end);
      end = slash == std::string_view::npos ? name.size() : slash + 1;
      const std::string_view prefix = name.substr(0, end);
      const auto [first, added] = seen.try_emplace(macKey(prefix.substr(0, slash)), prefix);
      if (!added && first->second != prefix) {
        return fail("names collide on macOS: " + first->second + " and " + std::string(prefix));
      }
    }
  }
  return {};
}

}  // namespace tarn::release_tool
