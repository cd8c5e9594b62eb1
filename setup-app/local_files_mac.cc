#include <copyfile.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "local_files.h"

namespace tarn::setup::files {

// As Finder and ditto copy a bundle: with its extended attributes, the
// quarantine flag among them, so that Gatekeeper assesses the copy as it
// would have the original.
Result<void> copyItem(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return failErrno(EEXIST);
  if (copyfile(from.c_str(), to.c_str(), nullptr, COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW) != 0) {
    return failErrno(errno);
  }
  return {};
}

Result<void> moveItem(const std::string& from, const std::string& to) {
  if (renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn::setup::files
