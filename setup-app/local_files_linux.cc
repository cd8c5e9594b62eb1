#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "local_files.h"

namespace tarn::setup::files {

Result<void> moveItem(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return failErrno(errno);
  return {};
}

Result<void> openPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn::setup::files
