#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.h"

namespace tarn::setup::child {

Result<void> openPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return failErrno(errno);
  return {};
}

// Linux has no flag for it: what this program opens itself is opened
// close-on-exec.
Result<void> inheritOnlyStandardStreams(posix_spawnattr_t&, posix_spawn_file_actions_t&) { return {}; }

}  // namespace tarn::setup::child
