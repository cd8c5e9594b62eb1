#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "swap.h"

namespace tarn {

Result<void> swapDirectories(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
