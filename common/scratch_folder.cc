#include "scratch_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace tarn {

// mkdtemp's mode passes through the umask; a folder that its owner cannot
// list could never be removed again.
Result<ScratchFolder> ScratchFolder::create(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return failErrno(errno);
  if (::chmod(pattern.c_str(), 0700) != 0) {
    const int err = errno;
    ::rmdir(pattern.c_str());
    return failErrno(err);
  }
  return ScratchFolder(std::move(pattern));
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) (void)removeTree(path_);
}

}  // namespace tarn
