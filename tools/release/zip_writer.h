#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "extension_folder.h"

namespace tarn::release_tool {

// A ZIP archive of `entries` in their order, in memory. The same entries and
// file contents always give the same bytes: fixed timestamps, Unix modes 0644
// (0755 for executables, and for folders), deflate, no extra fields.
[[nodiscard]] Result<std::string> writeZip(const std::vector<FolderEntry>& entries);

}  // namespace tarn::release_tool
