#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "scratch_folder.h"

// The tool's file chores, on the shared file layer: inputs read with their
// path in errors, outputs published whole, scratch folders.
namespace tarn::release_tool {

// The whole file; errors name the path ("<path>: <reason>").
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// A published file as the web server hands it out: links followed, and only
// a regular file of at most `limit` bytes (a FIFO or device is never opened
// for blocking reads nor read); errors name the path ("<path>: not a regular
// file", "<path>: <tooLong>").
[[nodiscard]] Result<std::string> readPublishedFile(const std::string& path, std::size_t limit,
                                                    std::string_view tooLong);

// Writes each (name, bytes) into `folder` (created with its missing parents,
// mode 0755, if missing) with mode 0644: every file goes to a new
// "<name>.new" first (a leftover there, a link or FIFO too, is replaced, never
// written through or waited on), and only when all of them are written are
// they renamed into place, so a failed write leaves no new file.
[[nodiscard]] Result<void> publishFiles(const std::string& folder,
                                        const std::vector<std::pair<std::string, std::string>>& files);

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents
// when the object goes away; errors name the path.
[[nodiscard]] Result<ScratchFolder> scratchFolder();

}  // namespace tarn::release_tool
