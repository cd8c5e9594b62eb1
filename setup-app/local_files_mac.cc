#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "local_files.h"

namespace tarn::setup::files {

Result<void> moveItem(const std::string& from, const std::string& to) {
  if (renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) != 0) return failErrno(errno);
  return {};
}

// macOS has no pipe2. The app starts one child at a time, from its one
// worker, so no other spawn can inherit the ends between the two calls.
Result<void> openPipe(int fds[2]) {
  if (pipe(fds) != 0) return failErrno(errno);
  for (int i = 0; i < 2; ++i) {
    if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      int error = errno;
      close(fds[0]);
      close(fds[1]);
      return failErrno(error);
    }
  }
  return {};
}

}  // namespace tarn::setup::files
