#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "scratch_folder.h"

// The tool's file chores, on the shared file layer: inputs read with their
// path in errors, outputs published whole, scratch folders.
namespace tarn::release_tool {

// The whole file; errors name the path ("<path>: <reason>").
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// Writes each (name, bytes) into `folder` (created with its missing parents,
// mode 0755, if missing) with mode 0644: every file goes to "<name>.new"
// first, and only when all of them are written are they renamed into place,
// so a failed write leaves no new file.
[[nodiscard]] Result<void> publishFiles(const std::string& folder,
                                        const std::vector<std::pair<std::string, std::string>>& files);

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents
// when the object goes away; errors name the path.
[[nodiscard]] Result<ScratchFolder> scratchFolder();

}  // namespace tarn::release_tool
