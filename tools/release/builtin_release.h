#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn::release_tool {

// Takes the published pair in `folder` (as `pack` writes it) as the built-in
// release of a build with the release key `releaseKey` (base64), this tool's
// extension key and the version `version`. The pair is checked as a client
// installs it; then the very bytes that were checked are written into
// `outFolder`, and the release version is returned. A pair that does not fit
// names every setting it misses (release key, extension key, version) in one
// text; any other refusal is the client's own. Nothing is written on failure.
[[nodiscard]] Result<std::string> takeBuiltIn(const std::string& folder, const std::string& outFolder,
                                              std::string_view releaseKey, std::string_view version);

}  // namespace tarn::release_tool
