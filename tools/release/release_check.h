#pragma once

#include <string_view>

#include "error.h"
#include "release.h"

namespace tarn::release_tool {

// Checks a metadata and archive pair exactly as a client installs it, with the
// updater's own code: the signed metadata against `releaseKey`, then size,
// digest, every archive rule and the manifest policy by unpacking into a
// scratch folder that is removed afterwards. Returns the verified release.
[[nodiscard]] Result<VerifiedRelease> checkAsClient(std::string_view metadata, std::string_view archive,
                                                    std::string_view releaseKey);

// The second half of that check, for a release whose metadata is verified:
// size, digest, archive rules and manifest policy, unpacked in a scratch folder.
[[nodiscard]] Result<void> checkArchive(const VerifiedRelease& rel, std::string_view archive);

}  // namespace tarn::release_tool
