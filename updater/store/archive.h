#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "release.h"

namespace tarn {

// Proves that `archive` is exactly the verified `rel` (size, SHA-256), unpacks
// it into the empty folder `folder` under the archive rules, and checks the
// manifest. On failure `folder` is left as far as it got; nothing outside it
// is written.
[[nodiscard]] Result<void> extract(std::string_view archive, const std::string& folder, const VerifiedRelease& rel);

}  // namespace tarn
