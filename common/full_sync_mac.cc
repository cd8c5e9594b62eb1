#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "full_sync.h"

namespace tarn {

// Some file systems (network and FAT volumes) refuse F_FULLFSYNC; fsync is
// then the best they offer.
Result<void> fullSync(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  if (::fsync(fd) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
