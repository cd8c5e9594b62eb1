#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn::release_tool {

// Checks the published pair in `folder` as a client would, with the release
// key `releaseKey` (base64), and returns the release version.
[[nodiscard]] Result<std::string> verifyPublished(const std::string& folder, std::string_view releaseKey);

// The same for the pair that the update server at `address` ("https://host",
// optionally with ":port") serves under /downloads/, fetched as the updater
// fetches it: HTTPS only, no redirect, the metadata limit, then the archive
// within its signed size. Fails with the updater's own texts.
[[nodiscard]] Result<std::string> verifyServed(const std::string& address, std::string_view releaseKey);

}  // namespace tarn::release_tool
