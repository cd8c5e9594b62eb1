#pragma once

#include <string>
#include <utility>

#include "error.h"

namespace tarn {

// A fresh private folder that is removed, with whatever it holds, when the
// object goes away: a commit's stage, the release tool's work space. A folder
// renamed away meanwhile is simply no longer there to remove.
class ScratchFolder {
 public:
  // Creates `prefix` followed by a random suffix, a name that did not exist
  // before, with mode 0700 whatever the umask. The platform's error on failure.
  [[nodiscard]] static Result<ScratchFolder> create(const std::string& prefix);

  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removal is best effort: nothing is left to report an error to.
  ~ScratchFolder();

  const std::string& path() const { return path_; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tarn
