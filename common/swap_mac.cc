#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "swap.h"

namespace tarn {

Result<void> swapDirectories(const std::string& a, const std::string& b) {
  if (renameatx_np(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_SWAP) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
