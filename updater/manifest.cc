#include "manifest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "build_config.h"
#include "file_io.h"
#include "json.h"
#include "version.h"

namespace tarn {
namespace {

constexpr std::array<std::string_view, 4> kAllowedPermissions = {
    "alarms", "declarativeNetRequestWithHostAccess", "nativeMessaging", "storage"};
constexpr std::string_view kUpdaterPermission = "nativeMessaging";

struct manifest {
  std::string version;
  std::string key;
  std::int64_t manifest_version = 0;
  std::vector<std::string> permissions;
  std::vector<std::string> host_permissions;
};

Result<void> decodeManifest(std::string_view bytes, manifest& target) {
  const std::array<json::Field, 5> fields{{
      {"version", &target.version},
      {"key", &target.key},
      {"manifest_version", &target.manifest_version},
      {"permissions", &target.permissions},
      {"host_permissions", &target.host_permissions},
  }};
  return json::decodeLenient(bytes, json::Record{"manifest", fields});
}

bool allowedPermission(std::string_view permission) {
  return std::ranges::find(kAllowedPermissions, permission) != kAllowedPermissions.end();
}

}  // namespace

Result<void> validateManifest(const std::string& folder, std::string_view version) {
  const auto bytes = readWholeFile(folder + "/manifest.json");
  if (!bytes) return std::unexpected(bytes.error());
  manifest m;
  if (auto decoded = decodeManifest(*bytes, m); !decoded) return decoded;

  if (m.version != version || m.key != config::extensionKey || m.manifest_version != 3) {
    return fail("extension identity or version does not match");
  }
  // An unexpected permission is reported even when the updater's is missing too.
  bool hasUpdaterPermission = false;
  for (const auto& permission : m.permissions) {
    if (!allowedPermission(permission)) return fail("release requests unexpected permissions");
    hasUpdaterPermission = hasUpdaterPermission || permission == kUpdaterPermission;
  }
  if (!hasUpdaterPermission) return fail("release is missing the updater permission");

  const std::string productPattern = config::productHostPattern();
  for (const auto& pattern : m.host_permissions) {
    if (pattern != config::youtubeHostPattern && pattern != productPattern) {
      return fail("release requests unexpected host access");
    }
  }
  return {};
}

std::string installedVersion(const std::string& root) {
  const auto bytes = readWholeFile(root + "/extension/manifest.json");
  if (!bytes) return {};
  std::string version;
  const std::array<json::Field, 1> fields{{{"version", &version}}};
  if (!json::decodeLenient(*bytes, json::Record{"manifest", fields})) return {};
  if (!versionParts(version)) return {};
  return version;
}

}  // namespace tarn
