#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform.h"

namespace tarn::test {

// macOS has no pipe2; the helpers fork from one thread, so nothing can
// inherit the ends between the two calls.
void cloexecPipe(int fds[2]) {
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("pipe");
  }
}

void endWithParent() {}

}  // namespace tarn::test
