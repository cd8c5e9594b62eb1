#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn::release_tool {

// Checks the published pair in `folder` as a client would, with the release
// key `releaseKey` (base64), and returns the release version.
[[nodiscard]] Result<std::string> verifyPublished(const std::string& folder, std::string_view releaseKey);

}  // namespace tarn::release_tool
