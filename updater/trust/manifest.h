#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn {

// Accepts the extension folder when its manifest.json names this extension's
// key, format 3, exactly `version`, only allowed permissions (with
// "nativeMessaging") and only the two allowed host patterns.
[[nodiscard]] Result<void> validateManifest(const std::string& folder, std::string_view version);

// The "version" that folder/manifest.json claims, not yet checked. The file
// is read as validateManifest reads it.
[[nodiscard]] Result<std::string> manifestVersion(const std::string& folder);

// The valid version of folder/manifest.json, or "" when there is none. The
// installed version is this for root/extension, read under the root's lock
// (store.h).
std::string validManifestVersion(const std::string& folder);

// The version as validManifestVersion finds it, then checked by
// validateManifest's policy against the same read of the file: "" when there
// is no valid version, the policy's refusal, or the accepted version.
[[nodiscard]] Result<std::string> acceptedManifestVersion(const std::string& folder);

}  // namespace tarn
