#pragma once

#include <string>

#include "error.h"

namespace tarn::release_tool {

// Packs the extension in `folder` as a signed release into `outFolder`
// ("tarn-beta-update.zip" and "beta-update.json") and returns its version.
// The release is built in memory and written only after it has passed the
// manifest policy and the client's own checks; on failure nothing is written.
[[nodiscard]] Result<std::string> pack(const std::string& folder, const std::string& outFolder,
                                       const std::string& signingKeyPath);

}  // namespace tarn::release_tool
