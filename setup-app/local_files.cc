#include "local_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "file_io.h"
#include "remove_tree.h"
#include "swap.h"

namespace tarn::setup::files {

Result<void> createFolder(const std::string& path) { return makeFolders(path); }

Result<void> replaceItem(const std::string& target, const std::string& with) {
  if (auto swapped = swapDirectories(with, target); !swapped) return swapped;
  // `with` now holds the old target; nothing of it is kept.
  return removeItem(with);
}

Result<void> removeItem(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return failErrno(errno);
  return removeTree(path);
}

bool itemExists(const std::string& path) { return pathExists(path); }

Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  return tarn::readRegularFile(path, limit, "not a regular file within its size limit");
}

}  // namespace tarn::setup::files
