#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace tarn::release_tool {

struct FolderEntry {
  std::string name;  // relative, "/"-separated; a folder's name ends in "/"
  std::string path;  // where it lies on disk
  bool folder = false;
  bool executable = false;  // any execute bit set on a file
};

// Every folder and regular file below `root`, sorted by name (byte order).
// Refuses symbolic links and special files (the archive may hold neither) and
// more entries or bytes than the updater unpacks, before anything is read.
[[nodiscard]] Result<std::vector<FolderEntry>> listExtensionFolder(const std::string& root);

}  // namespace tarn::release_tool
