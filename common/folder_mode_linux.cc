#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "descriptor.h"
#include "folder_mode.h"

namespace tarn {
namespace {

// fchmodat2 (Linux 6.6), which glibc 2.36's headers predate. Calls from 424
// on have one number on every architecture (the kernel's
// include/uapi/asm-generic/unistd.h: __NR_fchmodat2 452).
constexpr long kFchmodat2 = 452;

bool sameFolder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Changes the mode of the folder held by the O_PATH handle `folder`, which
// fchmod refuses. fchmodat2 takes the handle itself (AT_EMPTY_PATH). A
// kernel without it answers ENOSYS, or EPERM or EINVAL through a seccomp
// filter or flags older than it; then the handle's entry in /proc leads to
// the very folder, as glibc's own fchmodat does. Without /proc, a
// descriptor opened for reading, which fchmod takes, once it proves to be
// the same folder; that needs the right to read it, which the others do not.
Result<void> changeHeldFolder(int folder, int parent, const std::string& name, const struct stat& held, mode_t mode) {
  if (::syscall(kFchmodat2, folder, "", mode, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0) return {};
  if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return failErrno(errno);
  const std::string handle = "/proc/self/fd/" + std::to_string(folder);
  if (::chmod(handle.c_str(), mode) == 0) return {};
  if (errno != ENOENT) return failErrno(errno);
  Descriptor readable(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (readable.get() < 0) return failErrno(errno == ELOOP ? ENOTDIR : errno);
  struct stat st;
  if (::fstat(readable.get(), &st) != 0) return failErrno(errno);
  if (!sameFolder(st, held)) return failErrno(ENOENT);  // replaced meanwhile: not the folder looked at
  if (::fchmod(readable.get(), mode) != 0) return failErrno(errno);
  return {};
}

}  // namespace

// An O_PATH handle needs no right on the folder itself, which is what the
// caller may lack, and O_DIRECTORY with O_NOFOLLOW makes it the folder or
// nothing.
Result<void> changeFolderMode(int parent, const std::string& name, ModeChange change) {
  Descriptor folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return failErrno(errno == ELOOP ? ENOTDIR : errno);
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) return failErrno(errno);
  if (st.st_uid != ::geteuid()) return failErrno(EPERM);
  return changeHeldFolder(folder.get(), parent, name, st, change(st.st_mode & 07777));
}

}  // namespace tarn
