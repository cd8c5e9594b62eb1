#pragma once

#include <vector>

#include "error.h"
#include "extension_folder.h"

namespace tarn::release_tool {

// APFS and HFS+ ignore letter case and Unicode normalization alike: two names
// that match once case-folded and decomposed are one file on a Mac, and the
// second fails to unpack there. Compares every path prefix of every entry and
// fails with "names collide on macOS: <first> and <second>" (folders with
// their trailing "/"). Names that are not UTF-8 are compared as bytes.
[[nodiscard]] Result<void> refuseMacCollisions(const std::vector<FolderEntry>& entries);

}  // namespace tarn::release_tool
