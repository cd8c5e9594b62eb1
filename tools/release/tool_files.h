#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

// The tool's file chores: inputs read with their path in errors, outputs
// published whole, scratch folders.
namespace tarn::release_tool {

// The whole file; errors name the path ("<path>: <reason>").
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// Writes each (name, bytes) into `folder` (created if missing) with mode 0644:
// every file goes to "<name>.new" first, and only when all of them are
// written are they renamed into place, so a failed write leaves no new file.
[[nodiscard]] Result<void> publishFiles(const std::string& folder,
                                        const std::vector<std::pair<std::string, std::string>>& files);

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents
// when the object goes away.
class ScratchFolder {
 public:
  [[nodiscard]] static Result<ScratchFolder> create();
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();
  const std::string& path() const { return path_; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tarn::release_tool
