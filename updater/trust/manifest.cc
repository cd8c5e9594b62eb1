#include "manifest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "build_config.h"
#include "file_io.h"
#include "json.h"
#include "version.h"

namespace tarn {
namespace {

constexpr std::array<std::string_view, 4> kAllowedPermissions = {"alarms", "declarativeNetRequestWithHostAccess",
                                                                 "nativeMessaging", "storage"};
constexpr std::string_view kUpdaterPermission = "nativeMessaging";

struct Manifest {
  std::string version;
  std::string key;
  std::int64_t manifest_version = 0;
  std::vector<std::string> permissions;
  std::vector<std::string> host_permissions;
};

Result<void> decodeManifest(std::string_view bytes, Manifest& target) {
  const std::array<json::Field, 5> fields{{
      {"version", &target.version},
      {"key", &target.key},
      {"manifest_version", &target.manifest_version},
      {"permissions", &target.permissions},
      {"host_permissions", &target.host_permissions},
  }};
  return json::decodeLenient(bytes, json::Record{"manifest", fields});
}

// A manifest far larger than any browser's is no manifest; a link or a FIFO in
// its place must neither lead elsewhere nor block the caller, who holds the lock.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::string_view kMismatch = "extension identity or version does not match";

Result<std::string> readManifest(const std::string& folder) {
  return readRegularFile(folder + "/manifest.json", kMaxManifestBytes, kMismatch);
}

bool allowedPermission(std::string_view permission) {
  return std::ranges::find(kAllowedPermissions, permission) != kAllowedPermissions.end();
}

Result<std::string> versionIn(std::string_view bytes) {
  std::string version;
  const std::array<json::Field, 1> fields{{{"version", &version}}};
  if (auto decoded = json::decodeLenient(bytes, json::Record{"manifest", fields}); !decoded) {
    return std::unexpected(decoded.error());
  }
  return version;
}

// The policy's rules, in their order, on a manifest decoded without fault.
Result<void> checkRules(const Manifest& m, std::string_view version) {
  if (m.version != version || m.key != config::extensionKey || m.manifest_version != 3) {
    return fail(std::string(kMismatch));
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

Result<void> checkPolicy(std::string_view bytes, std::string_view version) {
  Manifest m;
  if (auto decoded = decodeManifest(bytes, m); !decoded) return decoded;
  return checkRules(m, version);
}

// The valid version that the bytes claim, or "".
std::string validVersionIn(const Result<std::string>& bytes) {
  if (!bytes) return {};
  auto version = versionIn(*bytes);
  if (!version || !versionParts(*version)) return {};
  return *version;
}

}  // namespace

Result<void> validateManifest(const std::string& folder, std::string_view version) {
  const auto bytes = readManifest(folder);
  if (!bytes) return std::unexpected(bytes.error());
  return checkPolicy(*bytes, version);
}

Result<std::string> manifestVersion(const std::string& folder) {
  const auto bytes = readManifest(folder);
  if (!bytes) return std::unexpected(bytes.error());
  return versionIn(*bytes);
}

std::string validManifestVersion(const std::string& folder) { return validVersionIn(readManifest(folder)); }

// One decode serves both questions: a manifest that decodes whole gives the
// same "version" as a decode of that member alone. Only when the decode
// fails is it asked whether the fault lies in "version" (no installed
// version) or elsewhere (the policy's refusal of a valid version).
Result<std::string> acceptedManifestVersion(const std::string& folder) {
  const auto bytes = readManifest(folder);
  if (!bytes) return std::string();
  Manifest m;
  if (auto decoded = decodeManifest(*bytes, m); !decoded) {
    if (validVersionIn(bytes).empty()) return std::string();
    return std::unexpected(decoded.error());
  }
  if (!versionParts(m.version)) return std::string();
  if (auto accepted = checkRules(m, m.version); !accepted) return std::unexpected(accepted.error());
  return std::move(m.version);
}

}  // namespace tarn
