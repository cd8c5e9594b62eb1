#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.h"

namespace tarn::setup::child {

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

// AppKit and WebKit open descriptors without close-on-exec; none of them
// may reach the updater. Its input stays the app's own.
Result<void> inheritOnlyStandardStreams(posix_spawnattr_t& attributes, posix_spawn_file_actions_t& actions) {
  if (int rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT); rc != 0) return failErrno(rc);
  if (int rc = posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO); rc != 0) return failErrno(rc);
  return {};
}

}  // namespace tarn::setup::child
