#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform.h"

namespace tarn::test {

void cloexecPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

void endWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

}  // namespace tarn::test
