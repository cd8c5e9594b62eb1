#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "folder_mode.h"

namespace tarn {

// macOS opens no folder without the right to read or search it, which is
// what the caller may lack; but its fchmodat honours AT_SYMLINK_NOFOLLOW, so
// a link swapped in after the look gets its own mode changed, never its
// target's.
Result<void> changeFolderMode(int parent, const std::string& name, ModeChange change) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failErrno(errno);
  if (!S_ISDIR(st.st_mode)) return failErrno(ENOTDIR);
  if (st.st_uid != ::geteuid()) return failErrno(EPERM);
  if (::fchmodat(parent, name.c_str(), change(st.st_mode & 07777), AT_SYMLINK_NOFOLLOW) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
