#include <unistd.h>

#include <cerrno>

#include "full_sync.h"

namespace tarn {

// Linux's fsync reaches the medium, the drive's cache included.
Result<void> fullSync(int fd) {
  if (::fsync(fd) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
