#include "scratch_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "folder_mode.h"
#include "remove_tree.h"

namespace tarn {

// mkdtemp's mode passes through the umask; a folder that its owner cannot
// list could never be removed again.
Result<ScratchFolder> ScratchFolder::create(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return failErrno(errno);
  if (auto changed = changeFolderMode(AT_FDCWD, pattern, [](mode_t) -> mode_t { return 0700; }); !changed) {
    ::rmdir(pattern.c_str());
    return std::unexpected(changed.error());
  }
  return ScratchFolder(std::move(pattern));
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) (void)removeTree(path_);
}

}  // namespace tarn
