#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The published metadata and archive in `folder`, each read as
// readPublishedFile reads it within the client's own download limit, so that
// what a client would refuse to download is refused before it fills the
// memory, and a FIFO or device at either name never blocks.
struct PublishedPair {
  std::string metadata;
  std::string archive;
};
[[nodiscard]] Result<PublishedPair> readPublishedPair(const std::string& folder);

// Publishes a release into `folder` (created with its missing parents, mode
// 0755, if missing) as the archive and the metadata, mode 0644: both go to a
// new "<name>.new" first (a leftover there, a link or FIFO too, is replaced,
// never written through or waited on), and only when both are written do they
// take their names, the archive first, and the folder is flushed. A failed
// write leaves no new file.
[[nodiscard]] Result<void> publishRelease(const std::string& folder, std::string_view metadata,
                                          std::string_view archive);

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents
// when the object goes away; errors name the path.
[[nodiscard]] Result<ScratchFolder> scratchFolder();

}  // namespace tarn::release_tool
