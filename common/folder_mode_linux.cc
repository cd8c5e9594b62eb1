#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "descriptor.h"
#include "folder_mode.h"

namespace tarn {

// An O_PATH handle needs no right on the folder itself, which is what the
// caller may lack, and O_DIRECTORY with O_NOFOLLOW makes it the folder or
// nothing. fchmod refuses such a handle, but its entry in /proc leads to the
// very folder it holds, as glibc's own fchmodat does.
Result<void> changeFolderMode(int parent, const std::string& name, ModeChange change) {
  Descriptor folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return failErrno(errno == ELOOP ? ENOTDIR : errno);
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) return failErrno(errno);
  if (st.st_uid != ::geteuid()) return failErrno(EPERM);
  const std::string handle = "/proc/self/fd/" + std::to_string(folder.get());
  if (::chmod(handle.c_str(), change(st.st_mode & 07777)) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
